#include "web/static_file.h"

#include <algorithm>
#include <chrono>
#include <random>

#include <fmt/format.h>

#include "web/field_value.h"
#include "web/http_date.h"

namespace velandra::web {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Splits a comma-separated list, dropping empty elements as recipients must accept them.
std::vector<std::string_view> listElements(std::string_view value) {
  std::vector<std::string_view> out;
  while (true) {
    const size_t comma = value.find(',');
    const std::string_view element = TrimOWS(value.substr(0, comma));
    if (!element.empty()) out.push_back(element);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return out;
}

// Decimal digits, saturating instead of overflowing; nothing when not all digits.
std::optional<uint64_t> parseDigits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    n = n > (UINT64_MAX - digit) / 10 ? UINT64_MAX : n * 10 + digit;
  }
  return n;
}

// There are no entity tags here, so only "*" matches (the representation exists).
bool anyMatches(std::string_view value) {
  for (std::string_view tag : listElements(value)) {
    if (tag == "*") return true;
  }
  return false;
}

std::optional<HttpTime> dateField(const Request& req, http::field field) {
  const auto it = req.Header.find(field);
  if (it == req.Header.end()) return std::nullopt;
  return ParseHttpDate(TrimOWS(it->value()));
}

enum class Precondition { Proceed, NotModified, Failed };

// RFC 9110, section 13.2.2: the order in which the conditions are evaluated.
Precondition evaluatePreconditions(const Request& req, HttpTime lastModified) {
  if (auto it = req.Header.find(http::field::if_match); it != req.Header.end()) {
    if (!anyMatches(it->value())) return Precondition::Failed;
  } else if (auto since = dateField(req, http::field::if_unmodified_since)) {
    if (lastModified > *since) return Precondition::Failed;
  }
  if (auto it = req.Header.find(http::field::if_none_match); it != req.Header.end()) {
    if (anyMatches(it->value())) return Precondition::NotModified;
  } else if (auto since = dateField(req, http::field::if_modified_since)) {
    if (lastModified <= *since) return Precondition::NotModified;
  }
  return Precondition::Proceed;
}

// If-Range: a date must be exactly Last-Modified; an entity tag never matches.
bool rangeApplies(const Request& req, HttpTime lastModified) {
  const auto it = req.Header.find(http::field::if_range);
  if (it == req.Header.end()) return true;
  const auto date = ParseHttpDate(TrimOWS(it->value()));
  return date && *date == lastModified;
}

std::string contentRange(const FileRange& r, uint64_t size) {
  return fmt::format("bytes {}-{}/{}", r.Offset, r.Offset + r.Length - 1, size);
}

std::string newBoundary() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:016x}{:016x}", rng(), rng());
}

// Parts that each begin after the one before ends, and not too many: anything
// else would make an answer larger than the file, or cost far more to build
// than the file is worth (one-byte ranges by the thousand).
bool servedAsParts(const std::vector<FileRange>& ranges) {
  if (ranges.size() > kMostRanges) return false;
  for (size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].Offset < ranges[i - 1].Offset + ranges[i - 1].Length) return false;
  }
  return true;
}

void answerRanges(Response& res, const FileFacts& facts, const std::vector<FileRange>& ranges,
                  std::string_view contentType) {
  res.result(http::status::partial_content);
  Content& body = res.body();
  if (ranges.size() == 1) {
    res.set(http::field::content_range, contentRange(ranges[0], facts.Size));
    body.AppendFile(facts.File, ranges[0]);
  } else {
    const std::string boundary = newBoundary();
    res.set(http::field::content_type, "multipart/byteranges; boundary=" + boundary);
    for (size_t i = 0; i < ranges.size(); ++i) {
      body.Append(fmt::format("{}--{}\r\nContent-Type: {}\r\nContent-Range: {}\r\n\r\n",
                              i == 0 ? "" : "\r\n", boundary, contentType,
                              contentRange(ranges[i], facts.Size)));
      body.AppendFile(facts.File, ranges[i]);
    }
    body.Append(fmt::format("\r\n--{}--\r\n", boundary));
  }
  res.content_length(body.Size());
}

// A time ahead of the clock is reported as now, one before the earliest
// date the header can carry as that date, so that what the client sends
// back compares equal to it.
HttpTime lastModifiedAt(HttpTime modified, HttpTime now) {
  return std::clamp(modified, kEarliestHttpTime, now);
}

}  // namespace

RangeRequest ParseRange(std::string_view value, uint64_t size) {
  const size_t eq = value.find('=');
  if (eq == std::string_view::npos || !equalsIgnoringCase(TrimOWS(value.substr(0, eq)), "bytes")) {
    return RangeIgnored{};
  }
  const std::vector<std::string_view> parts = listElements(value.substr(eq + 1));
  if (parts.empty()) return RangeIgnored{};

  std::vector<FileRange> ranges;
  for (std::string_view part : parts) {
    const size_t dash = part.find('-');
    if (dash == std::string_view::npos) return RangeIgnored{};
    const std::string_view firstText = part.substr(0, dash);
    const std::string_view lastText = part.substr(dash + 1);
    if (firstText.empty()) {
      // "-N": the last N bytes.
      const auto suffix = parseDigits(lastText);
      if (!suffix) return RangeIgnored{};
      if (*suffix == 0 || size == 0) continue;
      const uint64_t length = std::min(*suffix, size);
      ranges.push_back({size - length, length});
      continue;
    }
    const auto first = parseDigits(firstText);
    if (!first) return RangeIgnored{};
    uint64_t last = UINT64_MAX;
    if (!lastText.empty()) {
      const auto parsed = parseDigits(lastText);
      if (!parsed || *parsed < *first) return RangeIgnored{};
      last = *parsed;
    }
    if (*first >= size) continue;
    last = std::min(last, size - 1);
    ranges.push_back({*first, last - *first + 1});
  }
  if (ranges.empty()) return RangeUnsatisfiable{};
  return ranges;
}

void ServeFile(const Request& req, Response& res, const FileFacts& facts,
               std::string_view contentType, HttpTime now) {
  const HttpTime lastModified = lastModifiedAt(facts.Modified, now);
  res.set(http::field::last_modified, FormatHttpDate(lastModified));
  res.set(http::field::accept_ranges, "bytes");

  switch (evaluatePreconditions(req, lastModified)) {
    case Precondition::Failed:
      Fail(res, http::status::precondition_failed, "precondición no cumplida");
      return;
    case Precondition::NotModified:
      res.result(http::status::not_modified);
      res.erase(http::field::content_type);
      res.erase(http::field::content_length);
      res.body().Clear();
      return;
    case Precondition::Proceed:
      break;
  }

  // Ranges are defined for GET alone; every other method ignores them.
  const auto rangeIt = req.Header.find(http::field::range);
  if (req.Header.method() == http::verb::get && rangeIt != req.Header.end() &&
      rangeApplies(req, lastModified)) {
    RangeRequest asked = ParseRange(rangeIt->value(), facts.Size);
    if (std::holds_alternative<RangeUnsatisfiable>(asked)) {
      Fail(res, http::status::range_not_satisfiable, "rango no satisfacible");
      res.set(http::field::content_range, fmt::format("bytes */{}", facts.Size));
      return;
    }
    if (auto* ranges = std::get_if<std::vector<FileRange>>(&asked);
        ranges && servedAsParts(*ranges)) {
      answerRanges(res, facts, *ranges, contentType);
      return;
    }
  }

  res.result(http::status::ok);
  res.body().Clear();
  res.body().AppendFile(facts.File, {0, facts.Size});
  res.content_length(facts.Size);
}

bool DecidedByConditions(const Request& req, HttpTime modified, HttpTime now) {
  return evaluatePreconditions(req, lastModifiedAt(modified, now)) != Precondition::Proceed;
}

}  // namespace velandra::web
