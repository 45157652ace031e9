#include "source/journal/journal_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <systemd/sd-journal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "classify/syslog_header.h"
#include "common/system_call.h"

namespace vigilon::source {

namespace {

namespace fs = std::filesystem;

// Syslog writes the facilities auth (4) and authpriv (10) to the authentication log.
// Two matches on one field select the entries that have either value.
constexpr const char* kFacilityMatches[] = {"SYSLOG_FACILITY=4", "SYSLOG_FACILITY=10"};

// The classification rules read only what follows the header: they need a header of the
// traditional form but none of its fields. With a fixed one, an entry counts exactly
// when its message after a real header in the log file would.
// A line's header: a fixed stamp and host, then "journal", or (NameProgramsInLines) the
// entry's SYSLOG_IDENTIFIER as its program where a header can hold it, so that the lines
// no rule matches can be told by program. Reading the identifier costs a sixth of the
// time an entry takes, so it is done only when asked for.
constexpr std::string_view kLineStampAndHost = "Jan  1 00:00:00 localhost ";
constexpr std::string_view kUnnamedProgram = "journal";
constexpr std::string_view kIdentifierField = "SYSLOG_IDENTIFIER=";
// Longer identifiers are taken for no program's.
constexpr std::size_t kLongestProgram = 64;

constexpr std::string_view kMessageField = "MESSAGE=";

// Entries delivered between two updates of the cursor while reading without a pause.
constexpr uint64_t kCursorInterval = 1024;

// How syslog writes a line feed inside a message to a file.
constexpr std::string_view kEscapedLineFeed = "#012";

// How often the journal directories' identities are looked at while the journal is quiet:
// a directory renamed away and made anew, or another mounted over it, sends sd-journal no
// notice at all.
constexpr int kDirectoryLookMs = 1000;

// The longest wait for a change notice before an entry that could not be read is read
// again. sd-journal can show an entry whose data it cannot read yet while its writer is
// still at work; the writer's change notice then comes within moments. An entry without
// a message costs this much when it is the newest entry and nothing else is written.
constexpr int kUnreadEntryRetryMs = 10;

// The local journal: its persistent and its volatile store.
std::vector<fs::path> JournalDirectories(const JournalOptions& options) {
  if (!options.directory.empty()) return {options.directory};
  return {"/var/log/journal", "/run/log/journal"};
}

bool IsJournalFile(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  std::error_code error;
  return entry.is_regular_file(error) &&
         (name.ends_with(".journal") || name.ends_with(".journal~"));
}

Status CheckAccess(const fs::path& path, int mode) {
  if (::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0) return std::nullopt;
  const int code = errno;
  std::string text = fmt::format("cannot read journal {}: {}", path.string(), ErrnoText(code));
  if (code == EACCES || code == EPERM) {
    text += " (run as root or as a member of the group systemd-journal or adm)";
  }
  return Error(std::move(text));
}

// sd-journal leaves out the files it may not read, without a word; this finds them. It
// looks where sd-journal looks: in the directory and in its subdirectories, one per
// machine.
Status CheckReadable(const fs::path& directory) {
  if (Status status = CheckAccess(directory, R_OK | X_OK)) return status;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
    if (entry.is_directory(error)) {
      if (Status status = CheckAccess(entry.path(), R_OK | X_OK)) return status;
      for (const fs::directory_entry& file : fs::directory_iterator(entry.path(), error)) {
        if (!IsJournalFile(file)) continue;
        if (Status status = CheckAccess(file.path(), R_OK)) return status;
      }
    } else if (IsJournalFile(entry)) {
      if (Status status = CheckAccess(entry.path(), R_OK)) return status;
    }
  }
  return std::nullopt;
}

Error JournalError(std::string_view what, int negative_code) {
  return Error(fmt::format("{}: {}", what, ErrnoText(-negative_code)));
}

// Where the journal stands once placed at a cursor.
enum class AtCursor {
  kItsEntry,    // the entry of the cursor itself
  kLaterEntry,  // that entry is gone (vacuumed): the first entry after where it was
  kEnd,         // no entry at or after the cursor
};

// Places the journal on the entry of the cursor, or on what stands in its place.
Result<AtCursor> SeekCursor(sd_journal* journal, const std::string& cursor) {
  int r = sd_journal_seek_cursor(journal, cursor.c_str());
  if (r < 0) return JournalError(fmt::format("journal cursor \"{}\"", cursor), r);
  r = sd_journal_next(journal);
  if (r < 0) return JournalError("journal read", r);
  if (r == 0) return AtCursor::kEnd;
  return sd_journal_test_cursor(journal, cursor.c_str()) > 0 ? AtCursor::kItsEntry
                                                             : AtCursor::kLaterEntry;
}

// Appends the message with each line feed written as syslog writes it to a file, so
// that one entry stays one line.
void AppendOnOneLine(std::string& line, std::string_view message) {
  for (size_t at; (at = message.find('\n')) != std::string_view::npos;) {
    line.append(message.substr(0, at));
    line.append(kEscapedLineFeed);
    message.remove_prefix(at + 1);
  }
  line.append(message);
}

// Milliseconds until the journal wants to be looked at again without a wake-up (journal
// files on file systems without change notices), at most until the next look at the
// directories.
int PollTimeout(sd_journal* journal) {
  uint64_t deadline_us = 0;
  if (sd_journal_get_timeout(journal, &deadline_us) < 0 || deadline_us == UINT64_MAX)
    return kDirectoryLookMs;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t now_us = static_cast<uint64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
  if (deadline_us <= now_us) return 0;
  return static_cast<int>(
      std::min<uint64_t>((deadline_us - now_us + 999) / 1000, kDirectoryLookMs));
}

}  // namespace

std::vector<JournalSource::DirectoryId> JournalSource::IdentifyDirectories(
    const JournalOptions& options) {
  std::vector<DirectoryId> ids;
  for (const fs::path& directory : JournalDirectories(options)) {
    struct stat status {};
    if (::stat(directory.c_str(), &status) == 0) {
      ids.push_back({static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)});
    } else {
      ids.push_back({});
    }
  }
  return ids;
}

bool JournalSource::AnyPresent(const std::vector<DirectoryId>& directories) {
  return std::any_of(directories.begin(), directories.end(),
                     [](const DirectoryId& id) { return id != DirectoryId{}; });
}

void JournalSource::JournalCloser::operator()(sd_journal* journal) const {
  sd_journal_close(journal);
}

Result<JournalSource::JournalPtr> JournalSource::OpenJournal(const JournalOptions& options) {
  for (const fs::path& directory : JournalDirectories(options)) {
    std::error_code error;
    if (!fs::is_directory(directory, error)) continue;  // sd-journal says what it is
    if (Status status = CheckReadable(directory)) return *status;
  }
  sd_journal* opened = nullptr;
  const int r = options.directory.empty()
                    ? sd_journal_open(&opened, SD_JOURNAL_LOCAL_ONLY)
                    : sd_journal_open_directory(&opened, options.directory.c_str(), 0);
  if (r < 0) {
    return JournalError("open journal" + (options.directory.empty() ? "" : " " + options.directory),
                        r);
  }
  JournalPtr journal(opened);
  // Messages are read whole up to the longest line, and beyond it far enough to tell that
  // they are longer (the default cuts them at 64 KiB).
  if (int r2 =
          sd_journal_set_data_threshold(journal.get(), options.max_line + kMessageField.size() + 1);
      r2 < 0) {
    return JournalError("journal data threshold", r2);
  }
  for (const char* match : kFacilityMatches) {
    if (int r2 = sd_journal_add_match(journal.get(), match, 0); r2 < 0) {
      return JournalError(fmt::format("journal match {}", match), r2);
    }
  }
  // Asking for the descriptor sets up the change watches: from here on, no entry written
  // can go unnoticed.
  if (int r2 = sd_journal_get_fd(journal.get()); r2 < 0) return JournalError("journal watch", r2);
  return journal;
}

Result<std::unique_ptr<JournalSource>> JournalSource::Open(JournalOptions options) {
  // sd-journal ties a journal to the thread that opened it, so this one only shows that
  // the journal can be opened; Run opens its own.
  bool found_after_cursor = false;
  if (AnyPresent(IdentifyDirectories(options))) {
    Result<JournalPtr> journal = OpenJournal(options);
    if (!journal) return journal.error();
    if (!options.after_cursor.empty()) {
      Result<AtCursor> at = SeekCursor(journal->get(), options.after_cursor);
      if (!at) return at.error();
      found_after_cursor = *at == AtCursor::kItsEntry;
    }
  }
  const int stop_event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_event < 0) return Error("eventfd: " + ErrnoText(errno));
  return std::unique_ptr<JournalSource>(
      new JournalSource(std::move(options), stop_event, found_after_cursor));
}

JournalSource::JournalSource(JournalOptions options, int stop_event, bool found_after_cursor)
    : options_(std::move(options)),
      stop_event_(stop_event),
      found_after_cursor_(found_after_cursor),
      notices_(options_.notices),
      cursor_(options_.after_cursor) {}

SourceStats JournalSource::source_stats() const {
  return {.lines_read = entries_delivered(),
          .lines_skipped = skipped_.load(std::memory_order_relaxed)};
}

JournalSource::~JournalSource() { ::close(stop_event_); }

std::string JournalSource::cursor() const {
  std::lock_guard lock(mutex_);
  return cursor_;
}

std::optional<JournalPosition> JournalSource::journal_position() const {
  std::string last;
  if (reading_ != nullptr) {
    // Inside the sink the journal stands on the entry being handed out.
    char* cursor = nullptr;
    if (sd_journal_get_cursor(reading_, &cursor) < 0) return std::nullopt;
    last = cursor;
    std::free(cursor);
  } else {
    last = cursor();
  }
  if (last.empty()) return std::nullopt;
  return JournalPosition{std::move(last)};
}

std::optional<Error> JournalSource::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void JournalSource::Fail(Error error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

void JournalSource::Stop() {
  stopping_.store(true);
  // The event stays readable once written (nothing reads it), so a failed write means an
  // earlier one has done the job already.
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(stop_event_, &one, sizeof one);
}

void JournalSource::Run(const LineSink& sink) {
  while (JournalPtr journal = AwaitJournal()) {
    state_.store(SourceState::kFollowing);
    if (Status status = Position(journal.get())) {
      Fail(*status);
      break;
    }
    // A journal directory came or went: open the journal again (waiting for it when it
    // is gone) and go on after the last entry delivered.
    reading_ = journal.get();
    const bool reopen = Follow(journal.get(), sink);
    reading_ = nullptr;
    // The cursor first, for what is saved at the catch-up to stand after every entry.
    PublishCursor(journal.get());
    CaughtUp();
    if (!reopen) break;
  }
  state_.store(stopping_.load() ? SourceState::kStopped : SourceState::kFailed);
}

JournalSource::JournalPtr JournalSource::AwaitJournal() {
  std::chrono::milliseconds pause = options_.first_retry;
  while (!stopping_.load()) {
    directories_ = IdentifyDirectories(options_);
    if (AnyPresent(directories_)) {
      Result<JournalPtr> journal = OpenJournal(options_);
      if (journal) return std::move(*journal);
      // Gone again between the look and the opening: wait on.
      if (AnyPresent(IdentifyDirectories(options_))) {
        Fail(journal.error());
        return nullptr;
      }
    }
    state_.store(SourceState::kWaiting);
    if (!Pause(pause)) return nullptr;
    pause = std::min(pause * 2, options_.longest_retry);
  }
  return nullptr;
}

Status JournalSource::Position(sd_journal* journal) {
  pending_ = false;
  unread_ = false;
  const std::string after = cursor();
  if (after.empty()) {
    const int r = sd_journal_seek_head(journal);
    return r < 0 ? std::optional(JournalError("journal seek", r)) : std::nullopt;
  }
  Result<AtCursor> at = SeekCursor(journal, after);
  if (!at) return at.error();
  // The entry of the cursor was delivered before; one found in its place was not.
  pending_ = *at == AtCursor::kLaterEntry;
  return std::nullopt;
}

bool JournalSource::Follow(sd_journal* journal, const LineSink& sink) {
  for (;;) {
    while (!stopping_.load(std::memory_order_relaxed)) {
      const int r = pending_ ? 1 : sd_journal_next(journal);
      pending_ = false;
      if (r < 0) {
        Fail(JournalError("journal read", r));
        return false;
      }
      if (r == 0) break;
      if (!Deliver(journal, sink)) {
        pending_ = true;  // the same entry once more, after the next change notice
        break;
      }
    }
    if (stopping_.load()) return false;
    if (!unread_) {
      PublishCursor(journal);
      CaughtUp();
    }
    if (!WaitForChange(journal)) return false;
    const int r = sd_journal_process(journal);
    if (r < 0) {
      Fail(JournalError("journal change", r));
      return false;
    }
    // sd-journal watches the files in the directories it opened, not the directories'
    // own paths: a directory removed, replaced, mounted over or created since is noticed
    // here, as the file follower notices another file under its path, at a change or
    // within a second of quiet.
    if (IdentifyDirectories(options_) != directories_) return true;
    if (!pending_) {
      if (Status status = LookAgain(journal)) {
        Fail(*status);
        return false;
      }
    }
  }
}

Status JournalSource::LookAgain(sd_journal* journal) {
  char* at = nullptr;
  if (sd_journal_get_cursor(journal, &at) < 0) return std::nullopt;  // on no entry yet
  const std::string cursor(at);
  std::free(at);
  Result<AtCursor> found = SeekCursor(journal, cursor);
  if (!found) return found.error();
  // That entry was read before; one found in its place was not.
  pending_ = *found == AtCursor::kLaterEntry;
  return std::nullopt;
}

bool JournalSource::Deliver(sd_journal* journal, const LineSink& sink) {
  // The header first: the program's text is the journal's until its next read of data.
  line_.assign(kLineStampAndHost);
  line_.append(name_programs_ ? ProgramOf(journal) : kUnnamedProgram);
  line_.append(": ");
  const void* data = nullptr;
  size_t length = 0;
  int r = sd_journal_get_data(journal, "MESSAGE", &data, &length);
  if (r < 0 && !unread_) {
    // Only the newest entry can be one still being written (journald and
    // journal-remote write one entry after the other): one with a later entry behind it
    // is whole, and read again at once, so that entries without a message cost no wait.
    if (!HasLaterEntry(journal)) {
      unread_ = true;
      return false;
    }
    r = sd_journal_get_data(journal, "MESSAGE", &data, &length);
  }
  if (r < 0) {
    unread_ = false;
    // Read again and still unreadable: -ENOENT is an entry without a message.
    if (r != -ENOENT) SkipUnreadable(r);
    return true;
  }
  unread_ = false;
  HandOut(journal, sink, std::string_view(static_cast<const char*>(data), length));
  return true;
}

std::string_view JournalSource::ProgramOf(sd_journal* journal) {
  const void* data = nullptr;
  size_t length = 0;
  if (sd_journal_get_data(journal, "SYSLOG_IDENTIFIER", &data, &length) < 0) {
    return kUnnamedProgram;
  }
  std::string_view field(static_cast<const char*>(data), length);
  if (!field.starts_with(kIdentifierField)) return kUnnamedProgram;
  field.remove_prefix(kIdentifierField.size());
  return field.size() <= kLongestProgram && classify::IsProgramName(field) ? field
                                                                           : kUnnamedProgram;
}

bool JournalSource::HasLaterEntry(sd_journal* journal) {
  if (sd_journal_next(journal) <= 0) return false;
  sd_journal_previous(journal);
  return true;
}

void JournalSource::HandOut(sd_journal* journal, const LineSink& sink, std::string_view field) {
  if (!field.starts_with(kMessageField)) return;
  field.remove_prefix(kMessageField.size());
  // Cut at the data threshold perhaps, but longer than any line all the same.
  if (field.size() > options_.max_line) return SkipTooLong();

  AppendOnOneLine(line_, field);
  if (line_.size() > options_.max_line) return SkipTooLong();
  sink(line_);
  delivered_.fetch_add(1, std::memory_order_relaxed);
  if (++unpublished_ == kCursorInterval) PublishCursor(journal);
}

void JournalSource::SkipTooLong() {
  skipped_.fetch_add(1, std::memory_order_relaxed);
  notices_.Write(fmt::format("Skipping a journal entry longer than {} MiB in {}",
                             options_.max_line >> 20, JournalName()));
}

void JournalSource::SkipUnreadable(int negative_code) {
  skipped_.fetch_add(1, std::memory_order_relaxed);
  notices_.Write(fmt::format("Skipping a journal entry that cannot be read in {}: {}",
                             JournalName(), ErrnoText(-negative_code)));
}

std::string JournalSource::JournalName() const {
  return options_.directory.empty() ? "the local journal" : options_.directory;
}

void JournalSource::PublishCursor(sd_journal* journal) {
  // Standing on an entry not read yet, whose cursor would pass over it.
  if (unpublished_ == 0 || unread_) return;
  // Where the last entries read had no message, the journal stands on one of them: a
  // cursor all the same, since such entries are never delivered.
  char* cursor = nullptr;
  if (sd_journal_get_cursor(journal, &cursor) >= 0) {
    std::lock_guard lock(mutex_);
    cursor_.assign(cursor);
    unpublished_ = 0;
  }
  std::free(cursor);
}

bool JournalSource::WaitForChange(sd_journal* journal) {
  const int events = sd_journal_get_events(journal);
  if (events < 0) {
    Fail(JournalError("journal watch", events));
    return false;
  }
  pollfd waits[2] = {
      {sd_journal_get_fd(journal), static_cast<short>(events), 0},
      {stop_event_, POLLIN, 0},
  };
  const int timeout =
      unread_ ? std::min(PollTimeout(journal), kUnreadEntryRetryMs) : PollTimeout(journal);
  for (;;) {
    if (::poll(waits, 2, timeout) >= 0) break;
    if (errno != EINTR) {
      Fail(Error("poll: " + ErrnoText(errno)));
      return false;
    }
  }
  return !stopping_.load();
}

bool JournalSource::Pause(std::chrono::milliseconds pause) {
  pollfd wait = {stop_event_, POLLIN, 0};
  while (::poll(&wait, 1, static_cast<int>(pause.count())) < 0 && errno == EINTR) {
  }
  return !stopping_.load();
}

}  // namespace vigilon::source
