// Small file and text helpers for tests: whole-file reads and writes, and
// looking at log text line by line.
//
//   support::WriteFile(dir.File("salida/eth0-dia.png"), "antigua");
//   EXPECT_EQ(support::Count(proc.Err(), "fallo al guardar"), 2u);
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace velandra::support {

// The whole file, or empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Replaces the file with `content`; a failure fails the test.
void WriteFile(const std::string& path, std::string_view content = "x");
// Whether anything, a dangling link included, is at `path`.
bool Exists(const std::string& path);
// The permission bits of `path`, or 0 when it cannot be read.
mode_t ModeOf(const std::string& path);
// The names in `dir`, sorted; empty when it cannot be read.
std::vector<std::string> Names(const std::string& dir);

// The lines of `text`, without their line feeds.
std::vector<std::string> Lines(std::string_view text);
// The last line of `text`, or empty.
std::string LastLine(std::string_view text);
// The lines of `text` that hold `needle`.
std::vector<std::string> LinesWith(std::string_view text, std::string_view needle);
// How many times `needle` occurs in `text`.
size_t Count(std::string_view text, std::string_view needle);

}  // namespace velandra::support
