// Log messages whose odd spelling or line end is kept on purpose: log searches and
// alerts of existing installations match them as they are. Do not correct them.
#pragma once

namespace vigilon::server::fixed_texts {

// "sucessfully" with one c.
inline constexpr char kSetUpDone[] = "{} sucessfully setup. SetUp running.";
// "Runing" with one n, then two spaces.
inline constexpr char kRunning[] = "Runing  {}";
// Ends in a line end, so an empty line follows the entry in the log file.
inline constexpr char kListenAndServeError[] = "ListenAndServe Error: {}\n";
// Ends in a line end, so an empty line follows the entry in the log file.
inline constexpr char kRateLimitInit[] =
    "ratelimit middleware init rateLimitInterval: {}, rateLimitSize: {}\n";
// Joined with the error without a space between them.
inline constexpr char kUnpackFailed[] = "Failed to unpack config: ";

}  // namespace vigilon::server::fixed_texts
