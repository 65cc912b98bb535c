// ReadDatas: the whole body from the host in chunks of 3096 bytes into Datas (through a
// read window where the host offers one), the counter and the percent after every chunk,
// the progress record published before the chunk's bytes are copied, and then the parser.
#include <cmath>
#include <algorithm>
#include <cstring>

#include "upload/engine/progress_record.h"
#include "upload/engine/upload_object.h"
#include "upload/frame/page_host.h"

namespace dorvak::upload {

namespace {

constexpr TextView kReadDatasText = u"ReadDatas: Err ";

// The body's read window (see asp::RequestReadInto::SetReadWindow) while Datas is read:
// the host may then take the body from its connection in large pieces straight into
// Datas, and the chunks find their bytes there. Ended before Datas can go.
class ReadWindow {
 public:
  ReadWindow(asp::RequestReadInto* reader, uint8_t* window, size_t size) : reader_(reader) {
    if (reader_ != nullptr) reader_->SetReadWindow(window, size).ThrowIfFailed();
  }
  ~ReadWindow() {
    if (reader_ != nullptr) static_cast<void>(reader_->SetReadWindow(nullptr, 0));
  }
  ReadWindow(const ReadWindow&) = delete;
  ReadWindow& operator=(const ReadWindow&) = delete;

 private:
  asp::RequestReadInto* reader_;
};

Long Percent(Long read, Long total) {
  // Divided first, then multiplied, in double precision; halves go to the even neighbour.
  double percent = std::nearbyint(static_cast<double>(read) / total * 100.0);
  if (!(percent >= -2147483648.0 && percent <= 2147483647.0)) Raise(failures::kOverflow);
  return static_cast<Long>(percent);
}

}  // namespace

Boolean UpLoad::ReadDatas() {
  bool read = StopAtFirstFailure(kReadDatasText, [&] {
    Variant read_count(kChunkSize);
    const Long total = page_host::TotalBytes(Request_.get());
    const Long length = CheckedAdd(total, 1);
    if (length < 0) Raise(failures::kSubscript);
    {
      // Zero, and untouched until read into; a large body goes to a spool file.
      spool::Scope large_bodies_to_file;
      Datas_ = std::make_shared<ByteBuffer>(static_cast<size_t>(length));
    }
    // A host that can read into memory puts each chunk straight into Datas; the last chunk,
    // which asks for more than is left, goes through BinaryRead as every chunk does with
    // other hosts, so that what the host delivers past the total is never written.
    const Ref<asp::RequestReadInto> reader = page_host::ReaderInto(Request_);
    spool::Filler filler(Datas_->data(), Datas_->size());
    // Only where each chunk goes straight into Datas: the body's bytes, in order, from its
    // first, and never the byte past them.
    const bool windowed = reader && filler.InPlace() && total > 0;
    ReadWindow window(windowed ? reader.get() : nullptr, Datas_->data(), static_cast<size_t>(std::max<Long>(total, 0)));
    Long position = 0;
    while (position < total) {
      const Long count = read_count.ToLong();
      const Long chunk_length = total > CheckedAdd(position, count) ? count : CheckedSub(total, position);
      const size_t room = Datas_->size() - std::min(Datas_->size(), static_cast<size_t>(std::max<Long>(position, 0)));
      const bool direct = reader && count > 0 && count == chunk_length && position >= 0;
      ByteString chunk;
      // The host is asked for the read count itself, not the chunk length.
      if (direct) {
        const auto n = static_cast<size_t>(count);
        page_host::BinaryReadInto(reader.get(), &read_count, filler.Room(static_cast<size_t>(position), n), n);
      } else {
        chunk = page_host::BinaryRead(Request_.get(), &read_count);
      }
      Progress_ = CheckedAdd(Progress_, chunk_length);
      ProgressPercent_ = Percent(Progress_, total);
      if (!ID_.empty()) {
        ProgressText_ = ProgressRecord(total, Progress_, ProgressPercent_);
        page_host::StoreValue(Session_.get(), ID_, ProgressText_);
      }
      asp::Yield();
      // One bounds check and one copy: whatever both arrays hold of the chunk is copied,
      // and a chunk that either cannot hold whole then fails at the first missing index.
      const Long last = CheckedSub(chunk_length, 1);
      if (last >= 0) {
        if (position < 0) Raise(failures::kSubscript);
        const size_t want = static_cast<size_t>(chunk_length);
        const size_t delivered = direct ? static_cast<size_t>(std::max<Long>(read_count.ToLong(), 0)) : chunk.size();
        const size_t copied = std::min({want, delivered, room});
        if (!direct && copied > 0) std::memcpy(filler.Room(static_cast<size_t>(position), copied), chunk.data(), copied);
        filler.Filled(copied);
        if (copied < want) Raise(failures::kSubscript);
      }
      position = CheckedAdd(position, read_count.ToLong());
      asp::Yield();
    }
    filler.Finish();
  });
  if (!read) return kFalse;
  ReadForm();
  return kTrue;
}

}  // namespace dorvak::upload
