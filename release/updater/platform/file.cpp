// The portable part of the file layer: what is built from the halves' system calls.
#include "release/updater/platform/file.h"

#include "release/updater/platform/platform.h"

namespace sk::updater::internal {

// Reads the thread's error state when called, so no other system call may come between the failed
// call and this one.
Error lastFileError(std::string_view op, const std::filesystem::path& path) {
  return fileError(lastErrorCode(), op, path);
}

Error refusedFile(Refusal why, const std::filesystem::path& path) {
  const std::error_code code = refusalCode(why);
  // OtherLinks gets its own wording, while its error code stays the system's; NotPlain uses the
  // system's text for its code.
  const std::string text = why == Refusal::OtherLinks
                               ? std::string("the file has other links")
                               : systemError(static_cast<unsigned long>(code.value())).message();
  return Error::system(code, "open " + platform::fromPath(path) + ": " + text);
}

Result<void> OpenFile::close() {
  // Handle::close gives up its value before reporting, so a second call gets 0 here and succeeds
  // even if the first one failed.
  if (const unsigned long code = handle_.close(); code != 0) {
    return fail(fileError(code, "close", path_));
  }
  return {};
}

// `expected` is a hint, not a limit. With 100 expected and 300 bytes present, the first read can
// fill 100, the buffer grows to 65636, further reads bring `done` to 300, and a read of 0 ends the
// loop before the trim to 300.
Result<std::vector<std::uint8_t>> OpenFile::readToEnd(std::size_t expected) {
  constexpr std::size_t kStep = 64 * 1024;
  std::vector<std::uint8_t> data(expected > 0 ? expected : kStep);
  std::size_t done = 0;
  for (;;) {
    // Keeps the span passed to read from being empty: a read of no bytes returns 0, which would
    // look like the end of the file.
    if (done == data.size()) data.resize(data.size() + kStep);
    auto n = read(std::span(data).subspan(done));
    if (!n) return fail(n.error());
    if (*n == 0) break;
    done += *n;
  }
  data.resize(done);
  return data;
}

Result<std::vector<std::uint8_t>> readRegularFile(const std::filesystem::path& path) {
  auto opened = openPlain(path, {.access = Access::Read});
  if (!opened) return fail(opened.error());
  // Two levels of result: the outer one failed to open, the inner one is empty when the entry is
  // not a plain file. Here both become errors.
  if (!*opened) return fail(refusedFile(Refusal::NotPlain, path));
  return (*opened)->file.readToEnd(static_cast<std::size_t>((*opened)->size));
}

Result<void> flushFile(const std::filesystem::path& path) {
  auto opened = openPlain(path, {.access = Access::Sync});
  if (!opened) return fail(opened.error());
  if (!*opened) return fail(refusedFile(Refusal::NotPlain, path));
  // On this early return the OpenFile destructor closes the file; only after a successful sync is
  // the result of the close reported.
  if (auto synced = (*opened)->file.sync(); !synced) return synced;
  return (*opened)->file.close();
}

Result<PartWriter> PartWriter::open(const std::filesystem::path& path, std::uint64_t offset,
                                    bool truncate) {
  auto opened = openPlain(path, {.access = Access::Write, .create = true});
  if (!opened) return fail(opened.error());
  if (!*opened) return fail(refusedFile(Refusal::NotPlain, path));
  Plain& plain = **opened;
  // The link count has to be tested before truncate, since emptying the file would affect its
  // other names as well.
  if (plain.links > 1) {
    return fail(refusedFile(Refusal::OtherLinks, path));
  }
  if (truncate) {
    if (auto emptied = plain.file.truncate(); !emptied) return fail(emptied.error());
  }
  if (auto placed = plain.file.seek(offset); !placed) return fail(placed.error());
  // Moving the file out leaves kNone in `opened`, so its destruction does not close the handle the
  // writer now owns.
  return PartWriter(std::move(plain.file));
}

Result<void> PartWriter::close() {
  // Start writing the chunk back now: it is decoded and checked before its flush, and the
  // flush then has less to wait for.
  if (file_.handle()) file_.startWriteBack(0, 0);
  return file_.close();
}

Result<NewFile> NewFile::create(const std::filesystem::path& path, bool executable) {
  // The creation mask still applies: under a mask of 027, 0755 becomes 0750.
  auto made = createNew(path, {.permission = executable ? 0755u : 0644u, .sequential = true});
  if (!made) return fail(made.error());
  return NewFile(std::move(*made));
}

Result<void> NewFile::write(std::span<const std::uint8_t> data) {
  if (auto wrote = file_.writeAll(data); !wrote) return wrote;
  // Start writing back what was written so far, so that the flush at the end of the file
  // overlaps with the downloads instead of waiting for all of it.
  file_.startWriteBack(written_, data.size());
  // Advanced only after the request above, which needs the offset where this block began. Writes
  // of 4096 and then 1000 bytes request (0, 4096) and (4096, 1000) and leave 5096.
  written_ += data.size();
  return {};
}

Result<std::optional<InputFile>> InputFile::open(const std::filesystem::path& path) {
  auto opened = openPlain(path, {.access = Access::Read, .sequential = true});
  if (!opened) return fail(opened.error());
  // A link, directory, device or pipe is an answer for the caller, not a failure, so it comes back
  // as a successful empty optional.
  if (!*opened) return std::optional<InputFile>();
  return std::optional<InputFile>(InputFile(std::move((*opened)->file)));
}

}  // namespace sk::updater::internal
