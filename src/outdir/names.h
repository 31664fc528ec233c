// Every name the service gives a file in its output and state directories;
// nothing else builds these names.
//
//   std::string day = outdir::ImageFileName("eth0", traffic::Views()[0]);   // "eth0-dia.png"
//   auto path = outdir::ImagePath(cfg.OutputDir, iface.FileBase, view);     // or an error
//   if (auto view = outdir::ViewOfImage("eth0-mes.png")) ...                // 1
//   auto lock = outdir::LockFile(outdir::StateLockFileName(cfg.StateDir));
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "traffic/view.h"

namespace velandra::outdir {

// The output directory.

// FileBase "-" Suffix ".png", without a directory: "eth0-dia.png".
std::string ImageFileName(std::string_view fileBase, const traffic::View& view);

// OutputDir "/" FileBase "-" Suffix ".png". The file base comes from the
// database; one that would reach outside the output directory (empty, or
// holding '/' or NUL) cannot be one the store made, so it gives an error
// instead of a path.
base::Result<std::string> ImagePath(std::string_view outputDir, std::string_view fileBase,
                                    const traffic::View& view);

// The ending "-" Suffix ".png" of a view's images.
std::string ImageEnding(const traffic::View& view);

// The position in traffic::Views() of the view whose image `name` is, when
// `name` is such an image with a non-empty base.
std::optional<size_t> ViewOfImage(std::string_view name);

// `name` with the ending of the earlier English naming of a view's images
// ("eth0-day.png") changed to the view's current one ("eth0-dia.png"); nothing
// when `name` has no such ending.
std::optional<std::string> CurrentImageName(std::string_view name);

// The page of the graphs that the service writes beside them, for a web
// server that publishes the directory.
inline constexpr std::string_view kIndexPage = "index.html";

// "<dir>/index.html".
std::string IndexPagePath(std::string_view outputDir);

// Temporary images are named kTempPrefix, decimal digits, kTempSuffix, beside their target.
inline constexpr std::string_view kTempPrefix = ".velandra-tmp-";
inline constexpr std::string_view kTempSuffix = ".png";

// A name of the temporary pattern ".velandra-tmp-*.png".
bool IsTempImage(std::string_view name);

// The lock that keeps a second instance off the output directory: "<dir>/.velandra.lock".
std::string OutputLockFileName(std::string_view outputDir);

// The state directory.

// The state directory when none is given: this folder inside the output directory.
inline constexpr std::string_view kDefaultStateDir = ".velandra";

// The history database's name inside the state directory.
inline constexpr std::string_view kHistoryFile = "history.sqlite3";

// "<dir>/history.sqlite3".
std::string HistoryFileName(std::string_view stateDir);

// Where the history is copied when it must be written back from the open
// database, before it is renamed into place: "<dir>/history.sqlite3.restaurando".
std::string HistoryRestoreFileName(std::string_view stateDir);

// The lock that keeps a second writer off the history: "<dir>/lock".
std::string StateLockFileName(std::string_view stateDir);

}  // namespace velandra::outdir
