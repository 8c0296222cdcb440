/*
 * Feeds multipart bodies to an incremental reader in pieces of a chosen size and checks that the
 * events do not depend on where the cuts fall. One helper drives the reader and flattens its
 * events into a string, which the tests compare with an expected one or expect to be cut short by
 * an Error. The remaining cases cover the exact limits on padding and headers, and how the
 * boundary is taken from a content type.
 */
#include "dev-relay/multipart_reader.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace tarq::dev_relay {
namespace {

// What a reader made of a body: one line per event, data joined per part.
std::string read_in_pieces(std::string_view body, std::size_t piece) {
  // The boundary is fixed here, so every body passed in has to be written with XyZ.
  MultipartReader reader("XyZ");
  std::string seen;
  std::size_t at = 0;
  // The loop is left only when the reader reports its end or throws. After the end of input the
  // reader therefore has to do one or the other; answering kNeedMore for ever would hang the test.
  for (;;) {
    // Once the whole body is fed, take is 0 and the end of input is signalled instead. A piece
    // size of 0 would signal it at the start, so callers pass at least 1.
    const auto take = std::min(piece, body.size() - at);
    if (take == 0)
      reader.end_of_input();
    else
      reader.feed({reinterpret_cast<const std::uint8_t*>(body.data()) + at, take});
    at += take;
    // One piece may complete several events, so the reader is drained until it asks for more.
    for (;;) {
      auto event = reader.next();
      using Kind = MultipartReader::Event::Kind;
      if (event.kind == Kind::kNeedMore)
        break;
      if (event.kind == Kind::kEnd)
        return seen + "end";
      // A part without a filename shows "-", which keeps a missing filename apart from an empty
      // one.
      if (event.kind == Kind::kPartBegin)
        seen += "[" + event.head.name + "|" + event.head.filename.value_or("-") + "|" +
                event.head.content_type + "]";
      else if (event.kind == Kind::kData)
        seen.append(reinterpret_cast<const char*>(event.data.data()), event.data.size());
      else
        seen += "/";
    }
  }
}

// The form holds what a reader could trip over: text before the first and after the last
// delimiter, spaces behind a delimiter, a header name in lower case and escaped quotes in a
// filename. The second part's data contains near misses such as "--XyY" and "--Xy", which must
// come back as data. The line break right before a real delimiter belongs to the delimiter, so
// that data ends in "-".
constexpr std::string_view kForm =
    "preamble\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"senderId\"\r\n\r\n"
    "agent-a\r\n"
    "--XyZ  \r\n"
    "content-disposition: form-data; name=\"files\"; filename=\"a \\\"b\\\".pqc\"\r\n"
    "Content-Type: application/octet-stream\r\n\r\n"
    "\r\n--XyY\r\n--Xy\r\n-\r\n"
    "--XyZ--\r\n"
    "epilogue";

TEST(DevRelayMultipartReader, AnySplitOfTheBodyGivesTheSameParts) {
  const std::string expected =
      "[senderId|-|]agent-a/"
      "[files|a \"b\".pqc|application/octet-stream]\r\n--XyY\r\n--Xy\r\n-/end";
  // Pieces of one byte cut every delimiter and header at every place, while the last size delivers
  // the form in a single feed.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, kForm.size()}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(read_in_pieces(kForm, piece), expected);
  }
}

TEST(DevRelayMultipartReader, MalformedBodiesAreRefused) {
  // The body that ends inside a part stops just before the closing delimiter. All of it is well
  // formed so far, so only the end of input can reveal the fault.
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"no delimiter at all", "just text"},
      {"ends inside a part", std::string(kForm.substr(0, kForm.find("--XyZ--")))},
      {"part without headers", "--XyZ\r\n\r\ndata\r\n--XyZ--"},
      {"part without a disposition", "--XyZ\r\nContent-Type: a/b\r\n\r\ndata\r\n--XyZ--"},
      {"text after a delimiter", "--XyZ junk\r\n"},
  };
  for (const auto& malformed : cases) {
    SCOPED_TRACE(malformed.what);
    EXPECT_THROW(read_in_pieces(malformed.body, 3), Error);
  }
}

// A limit passed is refused whether the bytes arrive at once or in pieces, and a length just
// within it is read either way.
TEST(DevRelayMultipartReader, LimitsDoNotDependOnHowTheBodyArrives) {
  // header_bytes counts the disposition line with its trailing spaces but not the line breaks
  // after it. The line itself is 40 characters, so 100 adds 60 spaces; a value below 40 would wrap
  // the unsigned subtraction.
  const auto form = [](std::size_t padding, std::size_t header_bytes) {
    const std::string disposition = "Content-Disposition: form-data; name=\"a\"";
    return "--XyZ" + std::string(padding, ' ') + "\r\n" + disposition +
           std::string(header_bytes - disposition.size(), ' ') + "\r\n\r\ndata\r\n--XyZ--";
  };
  const struct {
    const char* what;
    std::string body;
    bool refused;
  } cases[] = {
      {"padding at the limit", form(256, 100), false},
      {"padding past the limit", form(257, 100), true},
      {"headers at the limit", form(0, 16 * 1024), false},
      {"headers past the limit", form(0, 16 * 1024 + 1), true},
  };
  for (const auto& c : cases) {
    // Single bytes let the reader count its way up to a limit, and the full size shows it
    // everything at once.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{64}, c.body.size()}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
      if (c.refused)
        EXPECT_THROW(read_in_pieces(c.body, piece), Error);
      else
        EXPECT_EQ(read_in_pieces(c.body, piece), "[a|-|]data/end");
    }
  }
}

TEST(DevRelayMultipartReader, BoundaryComesFromAFormContentType) {
  // The media type is matched whatever its case, and a quoted boundary may contain a space.
  // Another multipart subtype or a missing parameter gives no boundary.
  EXPECT_EQ(MultipartReader::boundary_of("multipart/form-data; boundary=abc"), "abc");
  EXPECT_EQ(MultipartReader::boundary_of("Multipart/Form-Data;boundary=\"a b\""), "a b");
  EXPECT_EQ(MultipartReader::boundary_of("multipart/mixed; boundary=abc"), std::nullopt);
  EXPECT_EQ(MultipartReader::boundary_of("multipart/form-data"), std::nullopt);
  // RFC 2046 allows a boundary of at most 70 characters, so 71 is the first length to refuse.
  EXPECT_EQ(MultipartReader::boundary_of("multipart/form-data; boundary=" + std::string(71, 'b')),
            std::nullopt);
}

}  // namespace
}  // namespace tarq::dev_relay
