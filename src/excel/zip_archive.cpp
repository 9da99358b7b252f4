/*
 * Reads the entries of a zip package through minizip, from a file path or from bytes in memory.
 * For memory input, minizip's file callbacks point at a MemoryStream inside the heap State, so its
 * address stays fixed when the archive is moved. State owns the unzFile and closes it on
 * destruction. read locates an entry, refuses it by its declared or its counted size, and passes
 * inflated chunks to the sink before closing the entry.
 */
#include "excel/zip_archive.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <unzip.h>

namespace ondrask::excel {
namespace {

// minizip's file functions over a byte buffer, so that the same reader serves files and memory.
struct MemoryStream {
  std::span<const std::uint8_t> bytes;
  std::uint64_t position = 0;
};

// Write mode is refused. Opening rewinds to the start, so a reopen reads from the first byte.
voidpf ZCALLBACK memory_open(voidpf opaque, const void*, int mode) {
  if (mode & ZLIB_FILEFUNC_MODE_WRITE) return nullptr;
  auto* stream = static_cast<MemoryStream*>(opaque);
  stream->position = 0;
  return stream;
}

uLong ZCALLBACK memory_read(voidpf, voidpf s, void* buffer, uLong size) {
  auto* stream = static_cast<MemoryStream*>(s);
  // With 100 bytes and position 90, a request for 64 copies 10 bytes and the next request answers
  // 0.
  if (stream->position >= stream->bytes.size()) return 0;
  auto count = std::min<std::uint64_t>(size, stream->bytes.size() - stream->position);
  std::memcpy(buffer, stream->bytes.data() + stream->position, count);
  stream->position += count;
  return static_cast<uLong>(count);
}

uLong ZCALLBACK memory_write(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK memory_tell(voidpf, voidpf s) { return static_cast<MemoryStream*>(s)->position; }

long ZCALLBACK memory_seek(voidpf, voidpf s, ZPOS64_T offset, int origin) {
  auto* stream = static_cast<MemoryStream*>(s);
  std::uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = stream->position; break;
    case ZLIB_FILEFUNC_SEEK_END: base = stream->bytes.size(); break;
    default: return -1;
  }
  // The offset is unsigned, so a seek can only move forward from its base. A target past the end
  // is refused with -1, while the end itself is allowed: with 100 bytes, SEEK_END with offset 0
  // lands on 100, but SEEK_CUR from 90 with offset 20 is refused. The first test keeps base +
  // offset from wrapping.
  if (offset > stream->bytes.size() || base + offset > stream->bytes.size()) return -1;
  stream->position = base + offset;
  return 0;
}

// There is nothing to release: the bytes belong to the caller and the stream belongs to State.
int ZCALLBACK memory_close(voidpf, voidpf) { return 0; }
int ZCALLBACK memory_error(voidpf, voidpf) { return 0; }

}  // namespace

struct ZipArchive::State {
  unzFile file = nullptr;
  MemoryStream memory;
  std::uint64_t byte_size = 0;
  ~State() {
    if (file) unzClose(file);
  }
};

ZipArchive::ZipArchive(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

Result<ZipArchive> ZipArchive::open_file(const std::filesystem::path& path) {
  auto state = std::make_unique<State>();
  state->file = unzOpen64(path.c_str());
  if (!state->file) return Failure{"not an .xlsx workbook: the file is not a zip archive or cannot be read"};
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  // A size that cannot be read is reported as 0 rather than failing the open.
  state->byte_size = ec ? 0 : size;
  return ZipArchive(std::move(state));
}

Result<ZipArchive> ZipArchive::open_memory(std::span<const std::uint8_t> bytes) {
  auto state = std::make_unique<State>();
  state->memory.bytes = bytes;
  state->byte_size = bytes.size();
  zlib_filefunc64_def functions{};
  functions.zopen64_file = memory_open;
  functions.zread_file = memory_read;
  functions.zwrite_file = memory_write;
  functions.ztell64_file = memory_tell;
  functions.zseek64_file = memory_seek;
  functions.zclose_file = memory_close;
  functions.zerror_file = memory_error;
  // This points into the heap State. The State destructor closes minizip's handle before its
  // members go, so the stream outlives every use.
  functions.opaque = &state->memory;
  // memory_open ignores the name, so an empty one serves.
  state->file = unzOpen2_64("", &functions);
  if (!state->file) return Failure{"not an .xlsx workbook: the file is not a zip archive or cannot be read"};
  return ZipArchive(std::move(state));
}

std::uint64_t ZipArchive::byte_size() const { return state_->byte_size; }

bool ZipArchive::contains(std::string_view name) {
  std::string z(name);
  // The value 2 asks minizip for a comparison that ignores case.
  return unzLocateFile(state_->file, z.c_str(), 2) == UNZ_OK;
}

Result<void> ZipArchive::read(std::string_view name, std::size_t max_bytes, const Sink& sink) {
  std::string z(name);
  auto damaged = [&] { return Failure{"damaged zip entry " + z}; };
  auto too_large = [&] {
    return Failure{"zip entry " + z + " is larger than " + std::to_string(max_bytes / (1024 * 1024)) +
                   " MiB once inflated"};
  };
  if (unzLocateFile(state_->file, z.c_str(), 2) != UNZ_OK) return Failure{"missing zip entry " + z};
  // A bomb declares its size: refused before inflating a byte. The size may lie, so the bytes are
  // counted as well.
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(state_->file, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return damaged();
  if (info.uncompressed_size > max_bytes) return too_large();
  if (unzOpenCurrentFile(state_->file) != UNZ_OK) return damaged();
  std::vector<char> buffer(64 * 1024);
  std::size_t total = 0;
  Result<void> outcome;
  for (;;) {
    int count = unzReadCurrentFile(state_->file, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (count < 0) {
      outcome = damaged();
      break;
    }
    if (count == 0) break;
    total += static_cast<std::size_t>(count);
    // Checked before the sink, so a chunk that passes the limit is never handed on. With a limit
    // of 100000 bytes, the second full 64 KiB chunk brings the total to 131072 and is refused.
    if (total > max_bytes) {
      outcome = too_large();
      break;
    }
    outcome = sink(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
    if (!outcome) break;
  }
  // Closing after a full read is where minizip checks the CRC.
  int closed = unzCloseCurrentFile(state_->file);
  if (outcome && closed != UNZ_OK) return damaged();
  return outcome;
}

}  // namespace ondrask::excel
