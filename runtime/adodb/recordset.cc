// The Recordset: loading a result, moving through it, and writing changes back.
#include "runtime/adodb/recordset.h"

#include <algorithm>

#include "platform/collection/keyed_list.h"
#include "runtime/adodb/command.h"
#include "runtime/adodb/criteria.h"
#include "runtime/adodb/fields.h"

namespace dorvak::runtime::adodb {
namespace {

// Results of AbsolutePosition and AbsolutePage where there is no number to give. They are
// negative, so they cannot be mistaken for real positions, which start at 1.
constexpr Long kPosUnknown = -1, kPosBof = -2, kPosEof = -3;
constexpr Long kBookmarkCurrent = 0, kBookmarkFirst = 1, kBookmarkLast = 2;
constexpr Long kSearchBackward = -1;
constexpr Long kFilterNone = 0;
constexpr Long kClipString = 2;

// CursorOptionEnum.
constexpr Long kHoldRecords = 0x100, kMovePrevious = 0x200, kBookmark = 0x2000, kApproxPosition = 0x4000,
               kFind = 0x80000, kAddNew = 0x1000400, kDelete = 0x1000800, kUpdate = 0x1008000;

constexpr FailureCode kNotUpdatable{static_cast<Long>(0x800A0CB3u),
    u"Current Recordset does not support updating. This may be a limitation of the provider, or of the selected locktype."};
constexpr FailureCode kNotScrollable{static_cast<Long>(0x800A0CB3u),
    u"Rowset does not support fetching backward: open the Recordset with a static cursor (adOpenStatic) or adUseClient."};
constexpr FailureCode kRowNotFound{static_cast<Long>(0x80040E38u),
    u"Row cannot be located for updating. Some values may have been changed since it was last read."};
constexpr char16_t kUnknownTable[] =
    u"Recordset: the table to change is not known; open the rows of one table (a table name, or SELECT ... FROM table)";

// Tells an argument that was left out from one that was passed. An Empty value counts as given
// here, while LongOr treats it like a missing one.
bool Given(const Variant& v) {
  const Variant& d = v.Deref();
  return !d.IsMissing();
}

Long LongOr(const Variant& v, Long fallback) {
  const Variant& d = v.Deref();
  return d.IsMissing() || d.IsEmpty() ? fallback : d.ToLong();
}

// The values of an argument that may be one value or an array of them.
std::vector<Variant> ListOf(const Variant& v) {
  const Variant& d = v.Deref();
  if (d.type() == VarType::kArray) return d.array_value()->items;
  return {d};
}

}  // namespace

// The address of the type description identifies the class, so the cast is reached just for a real
// Recordset. A null pointer or an object of another class gives nullptr. The result borrows the
// caller's reference.
Recordset* AsRecordset(Dispatch* d) {
  const TypeInfo* info = nullptr;
  if (d == nullptr || !Succeeded(d->GetTypeInfo(0, &info)) || info != &Recordset::Type()) return nullptr;
  return static_cast<Recordset*>(d);
}

void Recordset::RequireOpen() const {
  if (!open_) Raise(ado_errors::kObjectClosed);
}

// A streaming Recordset holds one row at a time, so going back, jumping, sorting and filtering
// have nothing to work on.
void Recordset::RequireScrollable() const {
  RequireOpen();
  if (streaming_) Raise(kNotScrollable);
}

void Recordset::RequireUpdatable() const {
  RequireOpen();
  if (lock_type_ == ado::kLockReadOnly || streaming_) Raise(kNotUpdatable);
}

// position_ indexes view_, not rows_: -1 is before the first row and view_.size() is after the
// last. After a delete, position_ may already index the following row, so on_deleted_ has to be
// tested as well.
void Recordset::RequireCurrent() {
  RequireOpen();
  if (on_deleted_ || position_ < 0 || position_ >= static_cast<ptrdiff_t>(view_.size())) Raise(ado_errors::kNoCurrentRecord);
}

// Opening.

void Recordset::Open(const Variant& source, const Variant& active, const Variant& cursor_type,
                     const Variant& lock_type, const Variant& options) {
  if (open_) Raise(ado_errors::kObjectOpen);
  // An argument that was left out keeps the value set earlier through its property. Requery
  // depends on this when it calls Open with five missing arguments.
  if (Given(cursor_type)) SetCursorType(LongOr(cursor_type, cursor_type_));
  if (Given(lock_type)) SetLockType(LongOr(lock_type, lock_type_));
  if (Given(source)) SetSource(source);
  if (Given(active) && !active.Deref().IsEmpty()) SetActiveConnection(active);
  Long type = LongOr(options, ado::kCmdUnspecified);
  Ref<Connection> connection;
  std::unique_ptr<Execution> run;
  // A Command as source supplies the statement, and the connection it ran on comes back in
  // `connection`. A text source runs on this object's own connection, made from the pending text
  // if none is set yet.
  if (source_command_) {
    run = RunCommandFor(source_command_.get(), connection_ ? connection_ : Ref<Connection>(), &connection, &source_,
                        max_records_);
  } else {
    if (!connection_) connection_ = ConnectionOf(pending_connection_);
    connection = connection_;
    if (Trim(source_).empty()) Raise(ado_errors::kInvalidArgument.number, u"Recordset.Open: no source was given");
    run = std::make_unique<Execution>(connection->session(), connection->errors());
    run->Run(StatementFor(source_, type, 0, false), {}, connection->CommandTimeout(), max_records_, u"Recordset.Open");
  }
  // A connection set to client cursors overrides the location chosen on this Recordset.
  Long location = connection->CursorLocation() == ado::kUseClient ? ado::kUseClient : cursor_location_;
  Attach(connection, std::move(run), source_, cursor_type_, lock_type_, location);
}

// Takes over an execution that has already run and makes its result the content of this object.
// The cached table name and key columns belong to the previous source, so they are dropped before
// loading.
void Recordset::Attach(Ref<Connection> connection, std::unique_ptr<Execution> run, Text source, Long cursor_type,
                       Long lock_type, Long cursor_location) {
  connection_ = std::move(connection);
  run_ = std::move(run);
  source_ = std::move(source);
  lock_type_ = lock_type == ado::kLockUnspecified ? ado::kLockReadOnly : lock_type;
  cursor_type_ = cursor_type == ado::kOpenUnspecified ? ado::kOpenForwardOnly : cursor_type;
  cursor_location_ = cursor_location;
  table_.clear();
  keys_.reset();
  LoadResult();
}

// Resets the state tied to one result, then either keeps the first row of a stream or reads the
// whole result. NextRecordset uses it again for the following results of the same statement.
// filter_ and sort_ are left alone, so they apply to the new rows too.
void Recordset::LoadResult() {
  columns_.clear();
  rows_.clear();
  view_.clear();
  position_ = 0;
  on_deleted_ = false;
  streamed_ = 0;
  stream_done_ = false;
  edit_mode_ = kEditNone;
  edits_.clear();
  deleted_.clear();
  if (!run_->HasColumns()) {
    // A statement without rows gives a closed Recordset, as ADO's does.
    open_ = false;
    return;
  }
  columns_ = DescribeColumns(run_->stmt(), run_->session(), run_->errors());
  chunk_offsets_.assign(columns_.size(), 0);
  chunk_started_.assign(columns_.size(), false);
  // Streaming needs all three conditions: not a client cursor, forward-only, and read-only. A
  // forward-only Recordset with an updating lock is therefore loaded whole.
  streaming_ = cursor_location_ != ado::kUseClient && cursor_type_ == ado::kOpenForwardOnly &&
               lock_type_ == ado::kLockReadOnly;
  // Keyset and dynamic cursors fall back to a static one (all rows kept here), as ADO's
  // do where the provider has no such cursor; a client cursor is always static.
  if (!streaming_ && (cursor_location_ == ado::kUseClient || cursor_type_ != ado::kOpenForwardOnly)) {
    cursor_type_ = ado::kOpenStatic;
  }
  open_ = true;
  // The first row is read ahead so that Eof answers correctly before a MoveNext. For an empty
  // result view_ stays empty, which makes both Bof and Eof true.
  if (streaming_) {
    std::vector<Variant> row;
    if (FetchRow(&row)) {
      rows_.push_back(std::move(row));
      view_.push_back(0);
      streamed_ = 1;
    } else {
      stream_done_ = true;
    }
    return;
  }
  std::vector<Variant> row;
  while (FetchRow(&row)) rows_.push_back(std::move(row));
  ApplyView();
}

// Returns false at the end of the result. The row is cleared first, so the caller may pass one
// that was moved from or that still holds older values. ODBC counts columns from 1, hence i + 1.
bool Recordset::FetchRow(std::vector<Variant>* row) {
  SQLRETURN rc = SQLFetch(run_->stmt());
  if (rc == SQL_NO_DATA) return false;
  if (!Ok(rc)) run_->Fail(u"reading a row");
  row->clear();
  row->reserve(columns_.size());
  for (size_t i = 0; i < columns_.size(); ++i) {
    row->push_back(ReadValue(run_->stmt(), static_cast<SQLUSMALLINT>(i + 1), columns_[i], run_->session(), run_->errors()));
  }
  return true;
}

// Frees the statement and the rows and discards a pending edit without writing it. The source,
// connection, cursor settings, filter and sort stay, so the object can be opened again with them.
void Recordset::Close() {
  RequireOpen();
  open_ = false;
  run_.reset();
  columns_.clear();
  rows_.clear();
  view_.clear();
  edits_.clear();
  edit_mode_ = kEditNone;
}

Ref<Recordset> Recordset::NextRecordset(Variant* records_affected) {
  // Tests run_ and not open_: a statement without rows leaves the Recordset closed while more
  // results may still follow it.
  if (!run_) Raise(ado_errors::kObjectClosed);
  if (edit_mode_ != kEditNone) FinishEdit(u"Recordset.NextRecordset");
  if (!run_->NextResult()) {
    open_ = false;
    run_.reset();
    return nullptr;
  }
  LoadResult();
  // The count is handed out just for a result without rows. The object returned below is this one,
  // now holding the next result, and nullptr means there was none.
  if (!open_ && records_affected != nullptr) *records_affected = run_->RowsAffected();
  return Ref<Recordset>(this);
}

void Recordset::Requery() {
  RequireOpen();
  Close();
  Open(Variant::Missing(), Variant::Missing(), Variant::Missing(), Variant::Missing(), Variant::Missing());
}

// Properties.

Variant Recordset::ActiveConnection() const {
  // A real connection object takes precedence. Otherwise the connection text waiting for Open is
  // returned, or an empty object reference if neither was set.
  if (connection_) return Variant(connection_);
  if (!pending_connection_.IsEmpty()) return pending_connection_;
  return Variant(Ref<Dispatch>());
}

void Recordset::SetActiveConnection(const Variant& v) {
  if (open_) Raise(ado_errors::kObjectOpen);
  const Variant& d = v.Deref();
  // An object is resolved to a connection now, and a null object clears it. Text is just
  // remembered, and Open makes the connection from it.
  if (d.IsObject()) {
    connection_ = d.ToDispatch() ? ConnectionOf(d) : Ref<Connection>();
    pending_connection_ = Variant();
  } else {
    connection_ = nullptr;
    pending_connection_ = d.IsNull() || d.IsEmpty() ? Variant() : Variant(d.ToText());
  }
}

void Recordset::SetSource(const Variant& v) {
  if (open_) Raise(ado_errors::kObjectOpen);
  const Variant& d = v.Deref();
  if (d.IsObject()) {
    Ref<Dispatch> command = d.ToDispatch();
    if (!IsCommand(command.get())) Raise(ado_errors::kInvalidArgument);
    // The command is kept so that Open runs it, and its text goes to source_, where TableName may
    // look for the table. Setting a text source drops an earlier command, or Open would still
    // prefer it.
    source_command_ = command;
    source_ = CommandTextOf(command.get());
  } else {
    source_command_ = nullptr;
    source_ = d.ToText();
  }
}

void Recordset::SetCursorType(Long v) {
  if (open_) Raise(ado_errors::kObjectOpen);
  if (v < ado::kOpenUnspecified || v > ado::kOpenStatic) Raise(ado_errors::kInvalidArgument);
  cursor_type_ = v == ado::kOpenUnspecified ? ado::kOpenForwardOnly : v;
}

void Recordset::SetLockType(Long v) {
  if (open_) Raise(ado_errors::kObjectOpen);
  // Zero lies between the unspecified value and the real lock types but names none of them, so it
  // is refused separately.
  if (v < ado::kLockUnspecified || v == 0 || v > ado::kLockBatchOptimistic) Raise(ado_errors::kInvalidArgument);
  lock_type_ = v == ado::kLockUnspecified ? ado::kLockReadOnly : v;
}

void Recordset::SetCursorLocation(Long v) {
  if (open_) Raise(ado_errors::kObjectOpen);
  if (v != ado::kUseServer && v != ado::kUseClient && v != 1) Raise(ado_errors::kInvalidArgument);
  // The value 1 is accepted beside the two named locations and stored as the server one, so later
  // tests need to know just those two.
  cursor_location_ = v == 1 ? ado::kUseServer : v;
}

void Recordset::SetMaxRecords(Long v) {
  if (open_) Raise(ado_errors::kObjectOpen);
  if (v < 0) Raise(ado_errors::kInvalidArgument);
  max_records_ = v;
}

void Recordset::SetCacheSize(Long v) {
  if (v < 1) Raise(ado_errors::kInvalidArgument);
  cache_size_ = v;
}

// Position.

bool Recordset::Eof() {
  RequireOpen();
  return view_.empty() || position_ >= static_cast<ptrdiff_t>(view_.size());
}

bool Recordset::Bof() {
  RequireOpen();
  return view_.empty() || position_ < 0;
}

// Forgets how far GetChunk has read and whether AppendChunk has begun, column by column. Methods
// that change the current row call it, or a chunk call would carry on at the previous row's
// offset.
void Recordset::Moved() {
  std::fill(chunk_offsets_.begin(), chunk_offsets_.end(), 0);
  std::fill(chunk_started_.begin(), chunk_started_.end(), false);
}

void Recordset::MoveNext() {
  RequireOpen();
  if (Eof()) Raise(ado_errors::kNoCurrentRecord);
  // The edit is written before anything moves, because FinishEdit finds its row through position_.
  // If the write raises, the position has not changed.
  FinishEdit(u"Recordset.MoveNext");
  Moved();
  // With rows A, B, C and B deleted at position 1, view_ holds A and C and position 1 is already
  // C. Adding one here would skip C.
  if (on_deleted_) {
    // The row after a deleted one already stands where the deleted one stood.
    on_deleted_ = false;
    return;
  }
  if (!streaming_) {
    ++position_;
    return;
  }
  // Read into a second row and swap, so that both keep their room from row to row and a
  // failed read leaves the current row whole.
  if (!stream_done_ && FetchRow(&scratch_)) {
    // view_ still holds index 0 and position_ is still 0, so swapping the contents of rows_[0] is
    // enough to make the new row current.
    rows_[0].swap(scratch_);
    ++streamed_;
    return;
  }
  // An empty view_ is what makes Eof true at the end of a stream, since position_ stays 0
  // throughout.
  stream_done_ = true;
  rows_.clear();
  view_.clear();
}

void Recordset::MovePrevious() {
  RequireScrollable();
  if (Bof()) Raise(ado_errors::kNoCurrentRecord);
  FinishEdit(u"Recordset.MovePrevious");
  Moved();
  on_deleted_ = false;
  // From the first row this gives -1, which is Bof, and from Eof it gives the last row. After a
  // delete it reaches the row before the deleted one.
  --position_;
}

void Recordset::MoveFirst() {
  RequireOpen();
  FinishEdit(u"Recordset.MoveFirst");
  Moved();
  on_deleted_ = false;
  if (streaming_) {
    // A forward-only cursor starts again by running its statement again, as ADO's does.
    if (streamed_ <= 1 && !stream_done_) return;
    // Needed once a second row has been read or the end was reached. Until then the first row is
    // still in rows_, and the return above saves a second run of the statement.
    Requery();
    return;
  }
  position_ = 0;
}

void Recordset::MoveLast() {
  RequireScrollable();
  FinishEdit(u"Recordset.MoveLast");
  Moved();
  on_deleted_ = false;
  // With no rows the position is 0, not -1. Bof and Eof are both true there because view_ is
  // empty.
  position_ = view_.empty() ? 0 : static_cast<ptrdiff_t>(view_.size()) - 1;
}

void Recordset::Move(Long count, const Variant& start) {
  RequireOpen();
  Long from = LongOr(start, kBookmarkCurrent);
  if (streaming_) {
    if (count < 0 || from != kBookmarkCurrent) Raise(kNotScrollable);
    // A stream moves forward by reading row after row. A count beyond the end stops at Eof without
    // raising.
    for (Long i = 0; i < count && !Eof(); ++i) MoveNext();
    return;
  }
  FinishEdit(u"Recordset.Move");
  Moved();
  on_deleted_ = false;
  ptrdiff_t base = from == kBookmarkFirst ? 0
                   : from == kBookmarkLast ? static_cast<ptrdiff_t>(view_.size()) - 1
                                          : position_;
  // Moving on from Eof, or back from Bof, is an error, while a move that merely runs past an end
  // is clamped below.
  if (count != 0 && from == kBookmarkCurrent && (Eof() && count > 0)) Raise(ado_errors::kNoCurrentRecord);
  if (count != 0 && from == kBookmarkCurrent && (Bof() && count < 0)) Raise(ado_errors::kNoCurrentRecord);
  ptrdiff_t to = base + count;
  // With 10 rows and position 7, a count of 5 gives 12 and is clamped to 10, which is Eof. A count
  // of -9 gives -2 and is clamped to -1, which is Bof.
  position_ = std::clamp<ptrdiff_t>(to, -1, static_cast<ptrdiff_t>(view_.size()));
}

Long Recordset::RecordCount() {
  RequireOpen();
  // The size of a stream is not known before it has been read through, so -1 is reported.
  return streaming_ ? -1 : static_cast<Long>(view_.size());
}

Long Recordset::AbsolutePosition() {
  RequireOpen();
  // An empty view is both Bof and Eof. Bof is tested first, so this case is singled out to report
  // Eof.
  if (Bof()) return view_.empty() ? kPosEof : kPosBof;
  if (Eof()) return kPosEof;
  return streaming_ ? kPosUnknown : static_cast<Long>(position_ + 1);
}

void Recordset::SetAbsolutePosition(Long v) {
  RequireScrollable();
  // Checked before FinishEdit, so a position out of range leaves a pending edit and the current
  // row untouched. With no rows, no value passes.
  if (v < 1 || v > static_cast<Long>(view_.size())) Raise(ado_errors::kInvalidArgument);
  FinishEdit(u"Recordset.AbsolutePosition");
  Moved();
  on_deleted_ = false;
  position_ = v - 1;
}

void Recordset::SetPageSize(Long v) {
  if (v < 1) Raise(ado_errors::kInvalidArgument);
  page_size_ = v;
}

Long Recordset::PageCount() {
  RequireOpen();
  if (streaming_) return -1;
  // Rounds up so that a partly filled last page counts: 21 rows at 10 per page give (21 + 9) / 10
  // = 3. No rows give 9 / 10 = 0.
  return static_cast<Long>((view_.size() + static_cast<size_t>(page_size_) - 1) / static_cast<size_t>(page_size_));
}

Long Recordset::AbsolutePage() {
  RequireOpen();
  if (Bof()) return view_.empty() ? kPosEof : kPosBof;
  if (Eof()) return kPosEof;
  if (streaming_) return kPosUnknown;
  // The position counts from 0 and the page from 1, so with 10 rows per page position 9 is on page
  // 1 and position 10 on page 2.
  return static_cast<Long>(position_ / page_size_ + 1);
}

void Recordset::SetAbsolutePage(Long v) {
  RequireScrollable();
  if (v < 1 || v > PageCount()) Raise(ado_errors::kInvalidArgument);
  FinishEdit(u"Recordset.AbsolutePage");
  Moved();
  on_deleted_ = false;
  // Goes to the first row of the page: page 3 at 10 rows per page is position 20. The check
  // against PageCount guarantees that this row exists.
  position_ = static_cast<ptrdiff_t>(v - 1) * page_size_;
}

Variant Recordset::Bookmark() {
  RequireScrollable();
  RequireCurrent();
  // The mark is the index in rows_ plus one, not the place in the view, so it still names the same
  // row after sorting or filtering. This holds because a deleted row is flagged in rows_ and not
  // removed. Loading a result again renumbers the rows.
  return Variant(static_cast<double>(view_[static_cast<size_t>(position_)] + 1));
}

void Recordset::SetBookmark(const Variant& v) {
  RequireScrollable();
  double mark = v.Deref().ToDouble();
  // The mark is looked up in the current view, so a row that is filtered out or deleted raises
  // below. The lookup comes before FinishEdit, which does not alter view_, so i is still right
  // afterwards.
  for (size_t i = 0; i < view_.size(); ++i) {
    if (static_cast<double>(view_[i] + 1) == mark) {
      FinishEdit(u"Recordset.Bookmark");
      Moved();
      on_deleted_ = false;
      position_ = static_cast<ptrdiff_t>(i);
      return;
    }
  }
  Raise(ado_errors::kInvalidArgument);
}

// Rows.

size_t Recordset::ColumnCount() {
  RequireOpen();
  return columns_.size();
}

const Column& Recordset::ColumnAt(size_t i) {
  RequireOpen();
  return columns_.at(i);
}

// Turns a name or a number into a column index. Names ignore case, and the first match wins when
// two columns share a name. Numbers count from 0, and what matches no column raises kItemNotFound.
size_t Recordset::ColumnIndex(const Variant& index) {
  RequireOpen();
  const Variant& i = index.Deref();
  if (i.IsText()) {
    // rs("name") runs for every field of every row: compared in place, nothing allocated.
    CaseFoldEqual equal;
    for (size_t k = 0; k < columns_.size(); ++k) {
      if (equal(columns_[k].name, i.text_value())) return k;
    }
    Raise(ado_errors::kItemNotFound);
  }
  // An object is replaced by its default value and looked up again, so an object holding a name or
  // a number can serve as the index.
  if (i.IsObject()) return ColumnIndex(DefaultValue(i.dispatch_value()));
  Long n = i.ToLong();
  if (n < 0 || static_cast<size_t>(n) >= columns_.size()) Raise(ado_errors::kItemNotFound);
  return static_cast<size_t>(n);
}

// Goes from the position through view_ to the row in rows_. The reference points into rows_, so it
// must not be held across a move or another change of the rows.
const std::vector<Variant>& Recordset::CurrentRow() {
  RequireCurrent();
  return rows_[view_[static_cast<size_t>(position_)]];
}

// A pending edit hides the stored value, so a page reads back what it has just assigned.
// OriginalValue skips the edit and returns the value as last read or written.
Variant Recordset::Value(size_t column) {
  const std::vector<Variant>& row = CurrentRow();
  if (edit_mode_ != kEditNone && column < edits_.size() && edits_[column]) return *edits_[column];
  return row.at(column);
}

Variant Recordset::OriginalValue(size_t column) { return CurrentRow().at(column); }

void Recordset::SetValue(size_t column, const Variant& value) {
  RequireUpdatable();
  RequireCurrent();
  if (column >= columns_.size()) Raise(ado_errors::kItemNotFound);
  // Converted before edit mode is entered, so if the conversion raises, no edit has been started.
  Variant coerced = CoerceTo(value, columns_[column].type);
  if (edit_mode_ == kEditNone) {
    edit_mode_ = kEditInProgress;
    // An edit without a value means the column was not touched. That differs from an edit holding
    // Null, which writes NULL to the database.
    edits_.assign(columns_.size(), std::nullopt);
  }
  edits_[column] = std::move(coerced);
}

// Without an index this returns the whole collection, otherwise a single Field. Both hold a
// reference to this Recordset and so keep it alive.
Variant Recordset::Fields(const Variant& index) {
  Ref<Recordset> self(this);
  if (!Given(index)) return Variant(MakeRef<adodb::Fields>(self));
  return Variant(MakeRef<Field>(self, ColumnIndex(index)));
}

void Recordset::SetField(const Variant& index, const Variant& value) { SetValue(ColumnIndex(index), value); }

Variant Recordset::GetChunk(size_t column, Long length) {
  if (length < 0) Raise(ado_errors::kInvalidArgument);
  Variant v = Value(column);
  if (v.IsNull()) return v;
  // A reference, so advancing it below is remembered for the next call. A text of 25 characters
  // read with length 10 gives pieces of 10, 10 and 5, then Null. An empty value gives Null at
  // once.
  size_t& at = chunk_offsets_.at(column);
  if (v.IsBytes()) {
    const ByteString& b = v.bytes_value();
    if (at >= b.size()) return Variant::Null();
    size_t n = std::min(b.size() - at, static_cast<size_t>(length));
    Variant piece(b.Slice(at, n));
    at += n;
    return piece;
  }
  Text t = v.ToText();
  if (at >= t.size()) return Variant::Null();
  size_t n = std::min(t.size() - at, static_cast<size_t>(length));
  Variant piece(t.substr(at, n));
  at += n;
  return piece;
}

void Recordset::AppendChunk(size_t column, const Variant& data) {
  RequireUpdatable();
  RequireCurrent();
  const Variant& d = data.Deref();
  const Column& c = columns_.at(column);
  // The column's type decides between joining bytes and joining text, not the type of the data
  // passed in.
  bool binary = c.type == ado_type::kBinary || c.type == ado_type::kVarBinary || c.type == ado_type::kLongVarBinary;
  // The first chunk after a move replaces the value; the ones after it add to it.
  Variant current = chunk_started_.at(column) ? Value(column) : Variant::Null();
  chunk_started_[column] = true;
  if (d.IsNull()) return;
  if (binary) {
    ByteString add = d.ToBytes();
    std::string joined(current.IsBytes() ? current.bytes_value().view() : std::string_view());
    joined.append(add.view());
    // The joined value becomes the column's pending edit, which Value returns to the next call.
    // Nothing reaches the database until FinishEdit runs.
    SetValue(column, Variant(ByteString::Copy(joined)));
  } else {
    Text joined = current.IsNull() ? Text() : current.ToText();
    joined += d.ToText();
    SetValue(column, Variant(joined));
  }
}

// Copies rows into a two-dimensional array and leaves the position after the last row taken, so a
// further call continues from there. A negative or omitted row count takes the rest. At Eof it
// raises, where GetString returns an empty text.
Variant Recordset::GetRows(const Variant& rows, const Variant& start, const Variant& fields) {
  RequireOpen();
  Long wanted = LongOr(rows, -1);
  if (Given(start)) {
    Long from = LongOr(start, kBookmarkCurrent);
    if (from == kBookmarkFirst) MoveFirst();
    else if (from == kBookmarkLast) MoveLast();
  }
  std::vector<size_t> columns;
  if (Given(fields)) {
    for (const Variant& f : ListOf(fields)) columns.push_back(ColumnIndex(f));
  } else {
    for (size_t i = 0; i < columns_.size(); ++i) columns.push_back(i);
  }
  if (Eof()) Raise(ado_errors::kNoCurrentRecord);
  std::vector<Variant> items;
  Long taken = 0;
  while (!Eof() && (wanted < 0 || taken < wanted)) {
    for (size_t c : columns) items.push_back(Value(c));
    ++taken;
    MoveNext();
  }
  auto array = std::make_shared<SafeArray>();
  array->lower = {0, 0};
  // The first dimension is the column and varies fastest, because the values were pushed row by
  // row. With 3 columns, column 1 of row 2 is item 2 * 3 + 1 = 7.
  array->count = {static_cast<Long>(columns.size()), taken};
  array->items = std::move(items);
  return Variant::Array(std::move(array));
}

Text Recordset::GetString(const Variant& format, const Variant& rows, const Variant& column_delimiter,
                          const Variant& row_delimiter, const Variant& null_text) {
  RequireOpen();
  if (LongOr(format, kClipString) != kClipString) Raise(ado_errors::kInvalidArgument);
  Long wanted = LongOr(rows, -1);
  auto text_or = [](const Variant& v, const char16_t* fallback) {
    const Variant& d = v.Deref();
    // Just an omitted argument takes the default, so an empty text can be passed to have no
    // delimiter.
    return d.IsMissing() ? Text(fallback) : d.ToText();
  };
  Text columns = text_or(column_delimiter, u"\t"), lines = text_or(row_delimiter, u"\r"), nulls = text_or(null_text, u"");
  Text out;
  Long taken = 0;
  while (!Eof() && (wanted < 0 || taken < wanted)) {
    for (size_t c = 0; c < columns_.size(); ++c) {
      if (c > 0) out += columns;
      Variant v = Value(c);
      out += v.IsNull() ? nulls : v.ToText();
    }
    // The row delimiter also follows the last row, while the column delimiter stands between
    // columns. Two rows of two columns come out as a, tab, b, CR, c, tab, d, CR with the defaults.
    out += lines;
    ++taken;
    MoveNext();
  }
  return out;
}

// Rebuilds view_ from the filter, the deleted flags and the sort, and goes to the first row. rows_
// itself keeps its order, which bookmarks and deleted_ rely on.
void Recordset::ApplyView() {
  view_.clear();
  std::vector<bool> kept(rows_.size(), true);
  const Variant& f = filter_.Deref();
  if (f.IsText() && !Trim(f.text_value()).empty()) {
    Criteria criteria = ParseCriteria(f.text_value());
    // Names are resolved to columns once, ahead of the row loop. The clause pointers refer into
    // `criteria`, which therefore has to outlive this list.
    std::vector<std::vector<std::pair<size_t, const Clause*>>> resolved;
    for (const auto& group : criteria) {
      resolved.emplace_back();
      for (const Clause& c : group) resolved.back().push_back({ColumnIndex(Variant(c.field)), &c});
    }
    for (size_t r = 0; r < rows_.size(); ++r) {
      // The clauses of a group are joined by AND and the groups by OR. With the groups {a = 1, b =
      // 2} and {c = 3}, a row stays if both of the first two hold or if c is 3.
      bool any = false;
      for (const auto& group : resolved) {
        bool all = true;
        for (const auto& [column, clause] : group) all = all && Matches(*clause, rows_[r][column]);
        any = any || all;
      }
      kept[r] = any;
    }
  }
  for (size_t r = 0; r < rows_.size(); ++r) {
    // deleted_ is empty after a load and grows when rows are added or deleted, so an index beyond
    // its end means the row is not deleted.
    if (kept[r] && !(r < deleted_.size() && deleted_[r])) view_.push_back(r);
  }
  if (!Trim(sort_).empty()) {
    std::vector<std::pair<size_t, bool>> keys;  // column, descending
    Text spec = sort_;
    size_t at = 0;
    while (at <= spec.size()) {
      size_t comma = spec.find(u',', at);
      Text part = Trim(spec.substr(at, comma == Text::npos ? Text::npos : comma - at));
      // For "name DESC, id" the comma is at 9, so the next part starts at 10. The last part sets
      // the index to 14, past the length of 13, which ends the loop. A trailing comma yields one
      // empty part, which is skipped.
      at = comma == Text::npos ? spec.size() + 1 : comma + 1;
      if (part.empty()) continue;
      bool descending = false;
      Text lower = Lower(part);
      // The space belongs to the test, so a column that is itself called desc is not taken for a
      // direction. The brackets come off afterwards, since in "[Order Date] desc" they are not at
      // the end until the direction is gone.
      if (lower.ends_with(u" desc")) {
        descending = true;
        part = Trim(part.substr(0, part.size() - 5));
      } else if (lower.ends_with(u" asc")) {
        part = Trim(part.substr(0, part.size() - 4));
      }
      if (part.size() >= 2 && part.front() == u'[' && part.back() == u']') part = part.substr(1, part.size() - 2);
      keys.push_back({ColumnIndex(Variant(part)), descending});
    }
    // The stable sort keeps rows with equal keys in the order they were loaded, because view_ was
    // filled in ascending row order.
    std::stable_sort(view_.begin(), view_.end(), [&](size_t a, size_t b) {
      for (const auto& [column, descending] : keys) {
        int r = CompareValues(rows_[a][column], rows_[b][column]);
        if (r != 0) return descending ? r > 0 : r < 0;
      }
      return false;
    });
  }
  position_ = 0;
  on_deleted_ = false;
  Moved();
}

void Recordset::SetFilter(const Variant& v) {
  RequireScrollable();
  // Must come before ApplyView, which resets position_ and would leave the edit pointing at
  // another row.
  FinishEdit(u"Recordset.Filter");
  const Variant& d = v.Deref();
  if (d.IsText()) {
    filter_ = Variant(d.text_value());
    if (!Trim(d.text_value()).empty()) ParseCriteria(d.text_value());
  } else if (d.IsNumeric() && d.ToLong() == kFilterNone) {
    filter_ = Variant(Long{0});
  } else {
    Raise(ado_errors::kInvalidArgument.number, u"Recordset.Filter takes criteria text or adFilterNone");
  }
  ApplyView();
}

void Recordset::SetSort(const Text& v) {
  RequireScrollable();
  FinishEdit(u"Recordset.Sort");
  sort_ = v;
  ApplyView();
}

void Recordset::Find(const Text& criteria, Long skip, Long direction, const Variant& start) {
  RequireScrollable();
  Criteria parsed = ParseCriteria(criteria);
  if (parsed.size() != 1 || parsed[0].size() != 1) {
    Raise(ado_errors::kInvalidArgument.number, u"Recordset.Find takes one clause (field, operator, value)");
  }
  const Clause& clause = parsed[0][0];
  size_t column = ColumnIndex(Variant(clause.field));
  FinishEdit(u"Recordset.Find");
  Moved();
  ptrdiff_t size = static_cast<ptrdiff_t>(view_.size());
  ptrdiff_t at = position_;
  Long from = LongOr(start, kBookmarkCurrent);
  if (from == kBookmarkFirst) at = 0;
  if (from == kBookmarkLast) at = size - 1;
  bool backward = direction == kSearchBackward;
  // After a delete position_ is already on the following row, so a backward search must first step
  // back to the row before the deleted one. With row 2 deleted it starts at 1.
  if (on_deleted_ && backward) --at;
  on_deleted_ = false;
  // A skip of 1 starts beyond the current row, which lets a repeated search find the next match
  // instead of the same one.
  at += backward ? -skip : skip;
  for (; at >= 0 && at < size; at += backward ? -1 : 1) {
    if (Matches(clause, rows_[view_[static_cast<size_t>(at)]][column])) {
      position_ = at;
      return;
    }
  }
  // Without a match the position ends at Bof or Eof, depending on the direction, and that is how
  // the caller learns of it.
  position_ = backward ? -1 : size;
}

bool Recordset::Supports(Long options) {
  RequireOpen();
  Long allowed = 0;
  if (!streaming_) allowed |= kHoldRecords | kMovePrevious | kBookmark | kApproxPosition | kFind;
  if (!streaming_ && lock_type_ != ado::kLockReadOnly) allowed |= kAddNew | kDelete | kUpdate;
  // True when no requested bit lies outside the allowed ones. Asking a read-only static Recordset
  // for kFind and kDelete together gives false, because the kDelete bits are not allowed there.
  return (options & ~allowed) == 0;
}

// Changes.

Text Recordset::QuoteName(const Text& name) {
  if (quote_.empty()) {
    SQLWCHAR q[8] = {};
    SQLSMALLINT length = 0;
    // A space stands for a driver without a quote character. Setting it first also remembers a
    // failed query, so the driver is not asked again for each name.
    quote_ = u" ";
    if (Ok(SQLGetInfoW(run_ ? run_->session().dbc : connection_->session()->dbc, SQL_IDENTIFIER_QUOTE_CHAR, q, sizeof q,
                       &length)) &&
        length >= 2) {
      quote_ = Text(1, static_cast<char16_t>(q[0]));
    }
  }
  if (quote_ == u" ") return name;
  // A quote character inside the name is doubled so that it cannot end the quoted name early: with
  // the double quote, a"b becomes "a""b".
  return quote_ + ReplaceAll(name, quote_, quote_ + quote_) + quote_;
}

// Finds the table that changes are written to and caches it. The driver's base table is used if
// the columns that report one agree on it, and otherwise the name comes from the source text.
// table_ goes into SQL as it stands, and plain_table_ is the bare name for the key lookup.
Text Recordset::TableName() {
  if (!table_.empty()) return table_;
  Text base;
  bool one = true;
  for (const Column& c : columns_) {
    if (c.base_table.empty()) continue;
    if (base.empty()) base = c.base_table;
    one = one && c.base_table == base;
  }
  if (!base.empty() && one) {
    table_ = QuoteName(base);
    plain_table_ = base;
    return table_;
  }
  // The table named in the page's own statement, as the page wrote it.
  Text name = Trim(source_);
  if (!IsObjectName(name)) {
    Text lower = Lower(source_);
    size_t from = lower.find(u" from ");
    if (from == Text::npos) Raise(ado_errors::kInvalidArgument.number, kUnknownTable);
    // The 6 is the length of " from " with its spaces. In "SELECT * FROM items WHERE id = 1" it is
    // found at 8, so the rest starts at 14 and the name ends at the next space, giving items.
    Text rest = Trim(source_.substr(from + 6));
    name = rest.substr(0, rest.find_first_of(u" ,;\r\n\t)"));
    if (!IsObjectName(name)) Raise(ado_errors::kInvalidArgument.number, kUnknownTable);
  }
  table_ = name;
  plain_table_.clear();
  for (char16_t c : name) {
    if (c != u'"' && c != u'`' && c != u'[' && c != u']') plain_table_ += c;
  }
  return table_;
}

std::vector<size_t> Recordset::KeyColumns() {
  if (keys_) return *keys_;
  // Called for its side effect: it fills plain_table_, which the lookup below needs.
  TableName();
  std::vector<size_t> keys;
  {
    Statement s(connection_->session()->dbc);
    Text table = plain_table_;
    size_t dot = table.rfind(u'.');
    // The catalog call takes the schema as a separate argument, so dbo.items is looked up as
    // items.
    if (dot != Text::npos) table = table.substr(dot + 1);
    if (Ok(SQLPrimaryKeysW(s.get(), nullptr, 0, nullptr, 0, Wide(table), static_cast<SQLSMALLINT>(table.size())))) {
      SQLWCHAR name[256];
      SQLLEN length = 0;
      while (Ok(SQLFetch(s.get()))) {
        // Column 4 of this ODBC catalog result is the key column's name. The length is in bytes,
        // hence the division by 2 below, and it is negative for a null value.
        if (!Ok(SQLGetData(s.get(), 4, SQL_C_WCHAR, name, sizeof name, &length)) || length < 0) continue;
        Text column(reinterpret_cast<const char16_t*>(name), std::min<size_t>(static_cast<size_t>(length) / 2, 255));
        bool found = false;
        for (size_t i = 0; i < columns_.size(); ++i) {
          if (Lower(columns_[i].base_column) == Lower(column)) {
            keys.push_back(i);
            found = true;
          }
        }
        // A key that is only partly among the columns does not identify a row. If the key is order
        // and line but just order was selected, a change would hit every line of that order, so
        // the partial key is dropped.
        if (!found) {
          keys.clear();
          break;
        }
      }
    }
  }
  if (keys.empty()) {
    // No key among the columns: the row is found by all its values of short columns.
    for (size_t i = 0; i < columns_.size(); ++i) {
      const Column& c = columns_[i];
      // Long values often cannot be compared in a WHERE clause, and floating-point values may not
      // compare equal after the round trip, so both are left out.
      if (!c.is_long && c.type != ado_type::kSingle && c.type != ado_type::kDouble) keys.push_back(i);
    }
  }
  keys_ = keys;
  return keys;
}

// Adds the condition that finds the row again. Values are appended in the order of their markers,
// so an UPDATE must have pushed its SET values already.
void Recordset::AppendWhere(size_t row, Text* sql, std::vector<ParamSpec>* params) {
  std::vector<size_t> keys = KeyColumns();
  if (keys.empty()) Raise(kRowNotFound);
  *sql += u" WHERE ";
  for (size_t k = 0; k < keys.size(); ++k) {
    const Column& c = columns_[keys[k]];
    if (k > 0) *sql += u" AND ";
    // Taken from the stored row and not from the pending edits, so a row whose key is being
    // changed is still found by its old key.
    const Variant& v = rows_[row][keys[k]];
    // In SQL a comparison with NULL is not true even for NULL, so a null value needs IS NULL and
    // takes no parameter.
    if (v.IsNull()) {
      *sql += QuoteName(c.base_column) + u" IS NULL";
    } else {
      *sql += QuoteName(c.base_column) + u" = ?";
      params->push_back({c.base_column, v, c.type, 0, Bindings::kInput});
    }
  }
}

// Runs on its own Execution over the same session, leaving run_ as it is. The callers that change
// or delete a row treat a result of 0 as the row not being found.
Long Recordset::RunChange(const Text& sql, std::vector<ParamSpec> params, const char16_t* operation) {
  Execution run(connection_->session(), connection_->errors());
  run.Run(sql, params, connection_->CommandTimeout(), 0, operation);
  return run.RowsAffected();
}

// Writes the pending edit, if there is one, as an INSERT or an UPDATE. Callers run it before
// changing position_ or view_, because the row is found through them. If it raises, the edit stays
// pending and can be corrected or cancelled.
void Recordset::FinishEdit(const char16_t* operation) {
  if (edit_mode_ == kEditNone) return;
  size_t row = view_[static_cast<size_t>(position_)];
  Text table = TableName();
  std::vector<ParamSpec> params;
  if (edit_mode_ == kEditAdd) {
    Text names, marks;
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (!edits_[i]) continue;
      if (!names.empty()) {
        names += u", ";
        marks += u", ";
      }
      names += QuoteName(columns_[i].base_column);
      marks += u"?";
      params.push_back({columns_[i].base_column, *edits_[i], columns_[i].type, 0, Bindings::kInput});
    }
    // Columns that were not set are left out so that the database applies its defaults. Setting
    // name and qty gives (name, qty) VALUES (?, ?), and setting nothing gives DEFAULT VALUES.
    Text sql = u"INSERT INTO " + table + (names.empty() ? u" DEFAULT VALUES" : u" (" + names + u") VALUES (" + marks + u")");
    RunChange(sql, std::move(params), operation);
    // The stored row takes the new values just after the database has accepted them.
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (edits_[i]) rows_[row][i] = *edits_[i];
    }
    FillGeneratedKey(row);
  } else {
    Text sets;
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (!edits_[i]) continue;
      if (!sets.empty()) sets += u", ";
      sets += QuoteName(columns_[i].base_column) + u" = ?";
      params.push_back({columns_[i].base_column, *edits_[i], columns_[i].type, 0, Bindings::kInput});
    }
    if (!sets.empty()) {
      Text sql = u"UPDATE " + table + u" SET " + sets;
      AppendWhere(row, &sql, &params);
      if (RunChange(sql, std::move(params), operation) == 0) Raise(kRowNotFound);
      for (size_t i = 0; i < columns_.size(); ++i) {
        if (edits_[i]) rows_[row][i] = *edits_[i];
      }
    }
  }
  edit_mode_ = kEditNone;
  edits_.clear();
}

void Recordset::FillGeneratedKey(size_t row) {
  // A single integer key that the insert left to the database gets the value it chose.
  std::vector<size_t> keys = KeyColumns();
  // The column count serves as "no column found". A single key that is still Null is preferred,
  // then the first auto-increment column that is Null.
  size_t target = columns_.size();
  if (keys.size() == 1 && rows_[row][keys[0]].IsNull()) target = keys[0];
  for (size_t i = 0; target == columns_.size() && i < columns_.size(); ++i) {
    if (columns_[i].auto_increment && rows_[row][i].IsNull()) target = i;
  }
  if (target == columns_.size()) return;
  const Column& c = columns_[target];
  if (c.type != ado_type::kInteger && c.type != ado_type::kBigInt && c.type != ado_type::kSmallInt) return;
  SQLWCHAR name[64] = {};
  SQLSMALLINT length = 0;
  SQLHDBC dbc = connection_->session()->dbc;
  if (!Ok(SQLGetInfoW(dbc, SQL_DBMS_NAME, name, sizeof name, &length))) return;
  Text dbms = Lower(Text(reinterpret_cast<const char16_t*>(name), std::min<size_t>(static_cast<size_t>(length) / 2, 63)));
  // These queries report the last value generated on the connection that asks, so they have to run
  // on the session that did the insert. A product that is not listed leaves the value Null.
  Text query = dbms.find(u"sqlite") != Text::npos      ? u"SELECT last_insert_rowid()"
               : dbms.find(u"postgres") != Text::npos  ? u"SELECT lastval()"
               : dbms.find(u"mysql") != Text::npos || dbms.find(u"mariadb") != Text::npos ? u"SELECT LAST_INSERT_ID()"
               : dbms.find(u"sql server") != Text::npos ? u"SELECT @@IDENTITY"
                                                        : Text();
  if (query.empty()) return;
  Execution run(connection_->session(), connection_->errors());
  try {
    run.Run(query, {}, connection_->CommandTimeout(), 0, u"Recordset.Update");
    if (Ok(SQLFetch(run.stmt()))) rows_[row][target] = ReadValue(run.stmt(), 1, c, run.session(), run.errors());
  } catch (const Failure&) {
    // A table without a generated key (lastval() before any sequence): the value stays Null.
  }
}

void Recordset::AddNew(const Variant& fields, const Variant& values) {
  RequireUpdatable();
  // Writes an earlier edit first, since there is room for just one pending edit.
  FinishEdit(u"Recordset.AddNew");
  Moved();
  // The new row starts as all Null and goes to the end of both rows_ and view_, whatever the sort
  // or filter. CancelUpdate relies on it being the last row.
  rows_.push_back(std::vector<Variant>(columns_.size(), Variant::Null()));
  deleted_.resize(rows_.size(), false);
  view_.push_back(rows_.size() - 1);
  before_add_ = position_;
  position_ = static_cast<ptrdiff_t>(view_.size()) - 1;
  on_deleted_ = false;
  edit_mode_ = kEditAdd;
  edits_.assign(columns_.size(), std::nullopt);
  // With fields given the row is written at once. Otherwise it stays pending until Update or a
  // move writes it.
  if (Given(fields)) Update(fields, values);
}

void Recordset::Update(const Variant& fields, const Variant& values) {
  RequireUpdatable();
  if (Given(fields)) {
    std::vector<Variant> names = ListOf(fields), given = ListOf(values);
    // Names and values are paired by index, and a single value counts as a list of one. The
    // lengths are compared before the first value is set.
    if (names.size() != given.size()) Raise(ado_errors::kInvalidArgument);
    for (size_t i = 0; i < names.size(); ++i) SetValue(ColumnIndex(names[i]), given[i]);
  }
  FinishEdit(u"Recordset.Update");
}

void Recordset::CancelUpdate() {
  RequireOpen();
  if (edit_mode_ == kEditAdd) {
    view_.erase(view_.begin() + position_);
    rows_.pop_back();
    deleted_.resize(rows_.size());
    // Returns to where the page stood before AddNew. With 3 rows and the position at Eof,
    // before_add_ is 3, and after the removal the view again has 3 rows, so it is Eof once more.
    position_ = std::min<ptrdiff_t>(before_add_, static_cast<ptrdiff_t>(view_.size()));
  }
  edit_mode_ = kEditNone;
  edits_.clear();
  Moved();
}

void Recordset::Delete(const Variant& affect) {
  RequireUpdatable();
  if (LongOr(affect, 1) != 1) Raise(ado_errors::kInvalidArgument.number, u"Recordset.Delete deletes the current record only");
  RequireCurrent();
  // A row still being added is not in the database yet, so cancelling it is all that is needed.
  if (edit_mode_ == kEditAdd) {
    CancelUpdate();
    return;
  }
  edit_mode_ = kEditNone;
  edits_.clear();
  size_t row = view_[static_cast<size_t>(position_)];
  Text sql = u"DELETE FROM " + TableName();
  std::vector<ParamSpec> params;
  AppendWhere(row, &sql, &params);
  // The local row is flagged after the database has confirmed the delete, so a failure leaves it
  // in the view.
  if (RunChange(sql, std::move(params), u"Recordset.Delete") == 0) Raise(kRowNotFound);
  deleted_.resize(rows_.size(), false);
  deleted_[row] = true;
  // The following row slides into position_. on_deleted_ keeps it from being read as the current
  // row until the page moves.
  view_.erase(view_.begin() + position_);
  on_deleted_ = true;
}

}  // namespace dorvak::runtime::adodb
