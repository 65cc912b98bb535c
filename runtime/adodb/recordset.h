// ADODB.Recordset: the rows of a statement, read one at a time (forward-only, read-only,
// as a server cursor gives them) or kept in memory (every other cursor; adUseClient), with
// moves, paging, Filter, Sort and Find on the kept rows, and AddNew/Update/Delete on a
// single table through statements written here with bound parameters.
#ifndef DORVAK_RUNTIME_ADODB_RECORDSET_H_
#define DORVAK_RUNTIME_ADODB_RECORDSET_H_

#include <optional>

#include "runtime/adodb/connection.h"

namespace dorvak::runtime::adodb {

using RecordsetInterface = DispatchInterface<Guid{0x31f5dcb1, 0x0b3f, 0x40bc, {0xb5, 0x9b, 0xda, 0x63, 0x19, 0xeb, 0xde, 0x3e}}>;

class Recordset final : public DispatchImpl<Recordset, RecordsetInterface> {
 public:
  static const TypeInfo& Type();
  Recordset() = default;

  // Opening and closing.
  void Open(const Variant& source, const Variant& active, const Variant& cursor_type, const Variant& lock_type,
            const Variant& options);
  // Takes over a statement that has run: its first result becomes the rows.
  void Attach(Ref<Connection> connection, std::unique_ptr<Execution> run, Text source, Long cursor_type,
              Long lock_type, Long cursor_location);
  void Close();
  Ref<Recordset> NextRecordset(Variant* records_affected);
  void Requery();
  Long State() const { return open_ ? ado::kStateOpen : ado::kStateClosed; }

  // Properties that are set before Open.
  Variant ActiveConnection() const;
  void SetActiveConnection(const Variant& v);
  Text Source() const { return source_; }
  void SetSource(const Variant& v);
  Long CursorType() const { return cursor_type_; }
  void SetCursorType(Long v);
  Long LockType() const { return lock_type_; }
  void SetLockType(Long v);
  Long CursorLocation() const { return cursor_location_; }
  void SetCursorLocation(Long v);
  Long MaxRecords() const { return max_records_; }
  void SetMaxRecords(Long v);
  Long CacheSize() const { return cache_size_; }
  void SetCacheSize(Long v);

  // Position.
  bool Eof();
  bool Bof();
  void MoveNext();
  void MovePrevious();
  void MoveFirst();
  void MoveLast();
  void Move(Long count, const Variant& start);
  Long RecordCount();
  Long AbsolutePosition();
  void SetAbsolutePosition(Long v);
  Long PageSize() const { return page_size_; }
  void SetPageSize(Long v);
  Long PageCount();
  Long AbsolutePage();
  void SetAbsolutePage(Long v);
  Variant Bookmark();
  void SetBookmark(const Variant& v);

  // Rows.
  Variant Fields(const Variant& index);
  void SetField(const Variant& index, const Variant& value);
  Variant GetRows(const Variant& rows, const Variant& start, const Variant& fields);
  Text GetString(const Variant& format, const Variant& rows, const Variant& column_delimiter,
                 const Variant& row_delimiter, const Variant& null_text);
  Variant Filter() const { return filter_; }
  void SetFilter(const Variant& v);
  Text Sort() const { return sort_; }
  void SetSort(const Text& v);
  void Find(const Text& criteria, Long skip, Long direction, const Variant& start);
  bool Supports(Long options);

  // Changes.
  void AddNew(const Variant& fields, const Variant& values);
  void Update(const Variant& fields, const Variant& values);
  void CancelUpdate();
  void Delete(const Variant& affect);
  Long EditMode() const { return edit_mode_; }

  // For Fields and Field: the columns, the current row's values and edits.
  size_t ColumnCount();
  const Column& ColumnAt(size_t i);
  size_t ColumnIndex(const Variant& index);
  Variant Value(size_t column);
  Variant OriginalValue(size_t column);
  void SetValue(size_t column, const Variant& value);
  Variant GetChunk(size_t column, Long length);
  void AppendChunk(size_t column, const Variant& data);

 private:
  enum EditModeValue { kEditNone = 0, kEditInProgress = 1, kEditAdd = 2 };

  void RequireOpen() const;
  void RequireCurrent();
  void RequireScrollable() const;
  void RequireUpdatable() const;
  void LoadResult();
  bool FetchRow(std::vector<Variant>* row);
  void Refill();
  void Moved();
  const std::vector<Variant>& CurrentRow();
  bool Buffered() const { return !streaming_; }
  void ApplyView();
  void FinishEdit(const char16_t* operation);
  Text TableName();
  std::vector<size_t> KeyColumns();
  Text QuoteName(const Text& name);
  void AppendWhere(size_t row, Text* sql, std::vector<ParamSpec>* params);
  Long RunChange(const Text& sql, std::vector<ParamSpec> params, const char16_t* operation);
  void FillGeneratedKey(size_t row);

  Ref<Connection> connection_;
  Variant pending_connection_;  // a connection string given before Open
  std::unique_ptr<Execution> run_;
  Text source_;
  Ref<Dispatch> source_command_;
  bool open_ = false;
  bool streaming_ = false;
  bool stream_done_ = false;
  Long cursor_type_ = ado::kOpenForwardOnly;
  Long lock_type_ = ado::kLockReadOnly;
  Long cursor_location_ = ado::kUseServer;
  Long max_records_ = 0;
  Long cache_size_ = 1;
  Long page_size_ = 10;
  Variant filter_ = Variant(Long{0});
  Text sort_;

  std::vector<Column> columns_;
  std::vector<std::vector<Variant>> rows_;
  std::vector<size_t> view_;  // the rows the filter lets through, in the sort's order
  // Position in view_: -1 before the first row (BOF), view_.size() after the last (EOF).
  ptrdiff_t position_ = 0;
  bool on_deleted_ = false;
  Long streamed_ = 0;  // rows read so far from a forward-only result
  std::vector<Variant> scratch_;

  Long edit_mode_ = kEditNone;
  std::vector<std::optional<Variant>> edits_;
  std::vector<size_t> chunk_offsets_;
  std::vector<bool> chunk_started_;
  Text table_;        // as statements name it (quoted when the driver named it)
  Text plain_table_;  // without quotes, for the driver's catalog functions
  std::vector<bool> deleted_;
  ptrdiff_t before_add_ = 0;
  std::optional<std::vector<size_t>> keys_;
  Text quote_;
};

Recordset* AsRecordset(Dispatch* d);

}  // namespace dorvak::runtime::adodb

#endif  // DORVAK_RUNTIME_ADODB_RECORDSET_H_
