// The systemd journal as a line source: the entries that syslog writes to the
// authentication log (facilities auth and authpriv), read through sd-journal, each
// handed on as one log line.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "source/line_source.h"
#include "source/notices.h"

struct sd_journal;

namespace vigilon::source {

struct JournalOptions {
  // A directory of journal files, such as a host's /var/log/journal mounted into a
  // container. Empty: the local journal, every file of it (the system journal and the
  // journals of users, where sudo and su entries of a user land).
  std::string directory;
  // The cursor of the last entry an earlier run delivered: reading starts after it.
  // Empty: reading starts at the first entry of the journal.
  std::string after_cursor;
  // Pauses between looks for a journal that does not exist yet: the first one, doubled
  // after each look up to the longest.
  std::chrono::milliseconds first_retry{250};
  std::chrono::milliseconds longest_retry{8000};
  // Entries whose line would be longer are skipped, each with a notice.
  size_t max_line = kMaxLineLength;
  // Where notices ("Skipping a journal entry longer than ...") go; empty means standard
  // error.
  NoticeSink notices;
};

class JournalSource final : public LineSource {
 public:
  // Checks that the journal can be read, by opening it once. Fails when it exists but
  // cannot be read (permission: the user needs the group systemd-journal or adm), when
  // the directory names something else than a directory, or when after_cursor is not a
  // cursor. A journal that does not exist yet is no failure: Run waits for it.
  static Result<std::unique_ptr<JournalSource>> Open(JournalOptions options);

  ~JournalSource() override;
  JournalSource(const JournalSource&) = delete;
  JournalSource& operator=(const JournalSource&) = delete;

  // Delivers the matching entries already in the journal, then each new one as it is
  // written, as "<syslog header> <MESSAGE>". A line feed inside a message becomes
  // "#012", as syslog writes it to a file, so that one entry stays one line. Entries
  // without MESSAGE are skipped, and so are those whose line would be longer than
  // max_line and those whose message still cannot be read after a change notice, which
  // are counted as skipped. Returns after Stop, or on a failure (see failure()).
  void Run(const LineSink& sink) override;
  void Stop() override;
  SourceState state() const override { return state_.load(); }
  SourceStats source_stats() const override;

  // A cursor up to which every entry has been delivered: after_cursor before the first
  // entry; the last entry read once Run waits for more or has returned. While Run reads
  // a long run of entries, it is brought up to date every 1024 entries (asking sd-journal
  // for it at every entry would double the cost of reading). Callable from any thread.
  std::string cursor() const;
  // A cursor with every entry up to it handed out and none after it, for counts saved
  // with it to match: inside the sink, that of the entry being handed out (asked of
  // sd-journal there, unlike cursor(), which may lag behind); once Run has returned,
  // cursor(). Nullopt before anything was delivered, in this run or an earlier one. Only
  // on the thread of Run.
  std::optional<JournalPosition> journal_position() const override;
  // Whether the journal held the entry of after_cursor when it was opened. False when it
  // no longer does (vacuumed): reading then starts at the first entry after where it was.
  bool started_at_saved_position() const override { return found_after_cursor_; }
  // Entries handed to the sink so far. Callable from any thread.
  uint64_t entries_delivered() const { return delivered_.load(std::memory_order_relaxed); }
  // Why Run ended in kFailed. Callable from any thread.
  std::optional<Error> failure() const;

 private:
  struct JournalCloser {
    void operator()(sd_journal* journal) const;
  };
  using JournalPtr = std::unique_ptr<sd_journal, JournalCloser>;

  // Which directory stands under a journal directory's path; zero when none does.
  struct DirectoryId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const DirectoryId&) const = default;
  };
  static std::vector<DirectoryId> IdentifyDirectories(const JournalOptions& options);
  static bool AnyPresent(const std::vector<DirectoryId>& directories);

  JournalSource(JournalOptions options, int stop_event, bool found_after_cursor);

  // Checks that the journal is readable, opens it and sets the entries to deliver.
  static Result<JournalPtr> OpenJournal(const JournalOptions& options);
  // Opens the journal once it exists; null after Stop or a failure.
  JournalPtr AwaitJournal();
  // Places the journal after the entry of cursor(); sets pending_ when the journal then
  // stands on an entry still to deliver.
  Status Position(sd_journal* journal);
  // Delivers entries and waits for more. Returns true when a journal directory has been
  // removed, replaced or created, which sd-journal does not follow; false after Stop or
  // a failure.
  bool Follow(sd_journal* journal, const LineSink& sink);
  // Places the journal anew on the entry it stands on. sd-journal can miss an entry
  // appended while it looked past the last one of a file being written, and go on missing
  // it until another entry comes (one writer appending tens of thousands a second shows
  // it): placed anew, it looks again.
  Status LookAgain(sd_journal* journal);
  // Hands the entry the journal stands on to the sink. False when its message cannot be
  // read (yet): it is to be read again after the next change notice, and passed over when
  // it still cannot be, counted as skipped unless it has no message.
  bool Deliver(sd_journal* journal, const LineSink& sink);
  // Whether a matching entry comes after the one the journal stands on, where it stays.
  static bool HasLaterEntry(sd_journal* journal);
  void HandOut(sd_journal* journal, const LineSink& sink, std::string_view message_field);
  void SkipTooLong();
  void SkipUnreadable(int negative_code);
  std::string JournalName() const;
  // Makes the entry the journal stands on the cursor, when entries were delivered since
  // the last time.
  void PublishCursor(sd_journal* journal);
  // Waits until the journal may have changed; false after Stop or a failure.
  bool WaitForChange(sd_journal* journal);
  // Waits for Stop up to `pause`; false after Stop.
  bool Pause(std::chrono::milliseconds pause);
  void Fail(Error error);

  const JournalOptions options_;
  const int stop_event_;
  const bool found_after_cursor_;
  std::atomic<bool> stopping_{false};
  std::atomic<SourceState> state_{SourceState::kStarting};
  std::atomic<uint64_t> delivered_{0};
  std::atomic<uint64_t> skipped_{0};
  const Notices notices_;
  bool pending_ = false;                  // the journal stands on an entry not yet delivered
  bool unread_ = false;                   // that entry's message could not be read once
  std::vector<DirectoryId> directories_;  // as they were when the journal was opened
  sd_journal* reading_ = nullptr;         // the journal Run reads, while it is open
  uint64_t unpublished_ = 0;              // entries delivered since the cursor was set
  std::string line_;                      // reused for every line

  mutable std::mutex mutex_;  // guards cursor_ and failure_
  std::string cursor_;
  std::optional<Error> failure_;
};

}  // namespace vigilon::source
