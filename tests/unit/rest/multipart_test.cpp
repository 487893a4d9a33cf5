// Multipart form uploads: media types, content-disposition, splitting at the boundary, limits.
#include "rest/multipart.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "rest/http_types.h"
#include "rest/request_ext.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// ---- Media types ------------------------------------------------------------------------------

TEST(MediaType, ParsesTypeSubtypeAndParameters) {
  // Type and parameter names match without regard to case, whitespace around the type is dropped,
  // and a quoted value loses its quotes and escapes: "a b\"c" becomes a b"c.
  auto mt = MediaType::parse(" Multipart/Form-Data ; Boundary=\"a b\\\"c\";charset=utf-8");
  ASSERT_TRUE(mt);
  EXPECT_TRUE(mt->isMultipartForm());
  EXPECT_EQ(mt->multipartBoundary(), "a b\"c");
  EXPECT_EQ(mt->param("CHARSET"), "utf-8");
  EXPECT_TRUE(MediaType::parse("application/json")->isJson());
  EXPECT_FALSE(MediaType::parse("application/json;charset=utf-8")->isMultipartForm());
  EXPECT_FALSE(MediaType::parse("application/json")->multipartBoundary());
}

TEST(MediaType, RefusesMalformedText) {
  // Each of these lacks a type or subtype, has a space inside or around a token, has a parameter
  // without "=" or without a name, leaves a quote open, or has text after the type without a ";".
  for (const char* bad : {"", "application", "application/", "/json", "app lication/json", "text/plain;x",
                          "text/plain;=v", "text/plain;a=\"open", "text/plain x", "text / plain"})
    EXPECT_FALSE(MediaType::parse(bad)) << bad;
}

// ---- content-disposition ----------------------------------------------------------------------

struct DispCase {
  const char* name;
  const char* header;
  std::optional<DispositionParams> expected;
};

class DispositionTable : public ::testing::TestWithParam<DispCase> {};

// std::nullopt means the header is not a form-data disposition at all, while an empty
// DispositionParams means form-data with no parameters.
TEST_P(DispositionTable, Parses) { EXPECT_EQ(parseContentDisposition(GetParam().header), GetParam().expected); }

// The cases show that type and parameter names are lowercased, that the last repeated name wins,
// and that a syntax error stops the parse but keeps the parameters read before it.
INSTANTIATE_TEST_SUITE_P(
    Headers, DispositionTable,
    ::testing::Values(
        DispCase{"quotedAndTokenValues", "form-data; name=\"JsonData\"; filename=a.json",
                 DispositionParams{{"name", "JsonData"}, {"filename", "a.json"}}},
        DispCase{"otherTypeHasNoDisposition", "attachment; name=\"FileData\"", std::nullopt},
        DispCase{"escapedQuote", R"(form-data; name="a\"b\\c")", DispositionParams{{"name", "a\"b\\c"}}},
        DispCase{"whiteSpaceAround", "  form-data ;  name = \"x\" ; size=3  ",
                 DispositionParams{{"name", "x"}, {"size", "3"}}},
        DispCase{"repeatedNameKeepsLast", "form-data; name=a; name=b", DispositionParams{{"name", "b"}}},
        DispCase{"caseOfTypeAndNames", "Form-Data; NAME=x", DispositionParams{{"name", "x"}}},
        DispCase{"syntaxErrorKeepsEarlierParams", "form-data; name=x; filename", DispositionParams{{"name", "x"}}},
        DispCase{"unterminatedQuoteKeepsEarlierParams", "form-data; name=x; filename=\"a.bin",
                 DispositionParams{{"name", "x"}}},
        DispCase{"junkAfterValueEnds", "form-data; name=x y; filename=z", DispositionParams{{"name", "x"}}},
        DispCase{"typeOnly", "form-data", DispositionParams{}},
        DispCase{"noType", "; name=x", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Forms ------------------------------------------------------------------------------------

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Parameterised test names hold "/": flatten them so the folder is one level deep and
    // TearDown removes all of it.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    // The process id and the test name in the folder name keep two runs, and two tests, from
    // sharing one folder.
    tmp_ = fs::temp_directory_path() / ("orv-multipart-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(tmp_);
    limits_.tmpDir = tmp_;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }
  // Counts entries directly in the folder, which are the part files the parser spooled there.
  size_t tempFiles() const { return std::distance(fs::directory_iterator(tmp_), fs::directory_iterator{}); }

  static std::string part(const std::string& headers, const std::string& body) {
    // The CRLF after the body belongs to the next delimiter, so the part's data is exactly `body`.
    return "--XyZ\r\n" + headers + "\r\n" + body + "\r\n";
  }
  fs::path tmp_;
  MultipartLimits limits_;
};

const std::string kJsonPart = "Content-Disposition: form-data; name=\"JsonData\"\r\nContent-Type: application/json\r\n";
const std::string kFilePart =
    "Content-Disposition: form-data; name=\"FileData\"; filename=\"C:\\\\fw\\\\image.bin\"\r\n"
    "Content-Type: application/octet-stream\r\n";

TEST_F(FormTest, ReadsJsonAndFileParts) {
  // Binary bytes with near misses of the delimiter.
  static const char kImage[] = "\0\r\n--XyX\r\n--Xy\r\n-\xff";
  // Building the string from a length keeps the leading NUL byte and drops only the terminator.
  std::string image(kImage, sizeof kImage - 1);
  std::string body = "preamble\r\n" + part(kJsonPart, R"({"A":1})") + part(kFilePart, image) +
                     part("Content-Disposition: form-data; name=\"FileData\"\r\n", "second") + "--XyZ--\r\nepilogue";
  {
    // The form lives in this block so that its destruction can be seen to remove the spooled file
    // afterwards.
    HttpForm form = httpGetFormData(body, "XyZ", limits_);
    ASSERT_EQ(form.elements.size(), 3u);
    ASSERT_TRUE(form.restJsonData());
    EXPECT_EQ(form.restJsonData()->asString(), R"({"A":1})");
    EXPECT_FALSE(form.restJsonData()->inFile());

    const HttpFormElement* file = form.restDataFile();
    // Only this part, the one with a filename, goes to a file even though it is small; the
    // temporary file count of one below shows that the third part stays in memory.
    ASSERT_TRUE(file);  // the first of two
    EXPECT_TRUE(file->inFile());
    EXPECT_EQ(file->filePath().parent_path(), tmp_);
    EXPECT_EQ(file->data(), image);
    EXPECT_EQ(file->size(), image.size());
    EXPECT_FALSE(file->asString());  // not JSON
    // The Windows path in the filename is cut down to its last component.
    EXPECT_EQ(file->fileName(), "image.bin");

    // No content-type: application/octet-stream.
    EXPECT_EQ(form.elements[2].mediaType.essence(), "application/octet-stream");
    EXPECT_EQ(form.elements[2].data(), "second");
    EXPECT_EQ(tempFiles(), 1u);
  }
  EXPECT_EQ(tempFiles(), 0u);  // temporary files go with the form
}

TEST_F(FormTest, FirstBoundaryAtTheVeryStartAndEmptyParts) {
  // The body opens directly with the delimiter and has no preamble. The first part has no headers
  // and an empty body, trailing spaces after a delimiter are accepted, and the closing delimiter
  // needs no CRLF after it.
  std::string body = "--XyZ\r\n\r\n\r\n--XyZ  \r\n" + kJsonPart + "\r\n\r\n--XyZ--";
  HttpForm form = httpGetFormData(body, "XyZ", limits_);
  ASSERT_EQ(form.elements.size(), 2u);
  EXPECT_FALSE(form.elements[0].disposition);
  EXPECT_EQ(form.elements[0].size(), 0u);
  // An empty JSON part reads as an empty string, not as absent.
  EXPECT_EQ(form.restJsonData()->asString(), "");
}

TEST_F(FormTest, PartNamedByAnotherDispositionTypeIsNotFound) {
  // The element is kept, but lookup by name requires a form-data disposition, so an "attachment"
  // part named FileData is not returned.
  std::string body = part("Content-Disposition: attachment; name=\"FileData\"\r\n", "x") + "--XyZ--";
  HttpForm form = httpGetFormData(body, "XyZ", limits_);
  EXPECT_EQ(form.elements.size(), 1u);
  EXPECT_FALSE(form.restDataFile());
}

TEST_F(FormTest, JsonPartWithOtherMediaTypeReadsAsAbsent) {
  std::string body =
      part("Content-Disposition: form-data; name=JsonData\r\nContent-Type: text/plain\r\n", "{}") + "--XyZ--";
  HttpForm form = httpGetFormData(body, "XyZ", limits_);
  ASSERT_TRUE(form.restJsonData());
  // The part is found by its name, yet its text is withheld because its media type is not JSON.
  EXPECT_FALSE(form.restJsonData()->asString());
}

TEST_F(FormTest, ChunkingDoesNotMatter) {
  // The same body read from a stream in the reader's chunks, with a large part that spills.
  std::string big(300'000, 'b');
  // A CRLF inside the data that is not followed by "--XyZ" must stay part of the data.
  big[150'000] = '\r';
  big[150'001] = '\n';
  std::string body = part(kJsonPart, "{}") + part("Content-Disposition: form-data; name=\"Big\"\r\n", big) + "--XyZ--";
  // At 100000 bytes in memory, the 300000-byte part has to spill to a file partway through.
  limits_.memoryPartBytes = 100'000;
  std::istringstream in(body);
  HttpForm form = httpGetFormData(in, "XyZ", limits_);
  ASSERT_EQ(form.elements.size(), 2u);
  EXPECT_TRUE(form.elements[1].inFile());  // beyond the in-memory size
  EXPECT_EQ(form.elements[1].data(), big);
}

TEST_F(FormTest, DelimiterCutAcrossTheReadChunkAtEveryPosition) {
  // The reader takes the body in chunks of 64 KiB. Place the delimiter that ends the file part,
  // and then the closing one, so that the chunk edge falls at each of its bytes (and just
  // before and after it): the part keeps exactly its bytes, whatever the cut.
  constexpr size_t kChunk = 64 * 1024;
  const std::string head = "--XyZ\r\n" + kFilePart + "\r\n";
  const std::string delim = "\r\n--XyZ";
  for (const std::string& tail : {std::string("--\r\n"), "\r\n" + kJsonPart + "\r\n{}\r\n--XyZ--"}) {
    for (size_t cut = 0; cut <= delim.size() + 2; ++cut) {
      // The delimiter begins `cut` bytes before the chunk edge.
      const size_t dataLen = kChunk - cut - head.size();
      std::string data(dataLen, 'd');
      data.back() = '\r';  // a near miss right before the real delimiter
      const std::string body = head + data + delim + tail;
      HttpForm form = httpGetFormData(body, "XyZ", limits_);
      ASSERT_TRUE(form.restDataFile()) << "cut " << cut;
      EXPECT_EQ(form.restDataFile()->size(), data.size()) << "cut " << cut;
      EXPECT_EQ(form.restDataFile()->data(), data) << "cut " << cut;
      // The "--\r\n" tail just closes the form, giving one element, while the longer tail adds a
      // JSON part, giving two.
      EXPECT_EQ(form.elements.size(), tail.size() > 8 ? 2u : 1u) << "cut " << cut;
    }
  }
}

struct BadCase {
  const char* name;
  std::string body;
  std::string boundary;
};

class BadFormTable : public FormTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadFormTable, FailsAndLeavesNoTemporaryFile) {
  // Each of these bodies must throw MultipartError, and even a part already spooled to a file must
  // leave nothing behind in the folder.
  EXPECT_THROW(httpGetFormData(GetParam().body, GetParam().boundary, limits_), MultipartError);
  EXPECT_EQ(tempFiles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, BadFormTable,
    ::testing::Values(
        BadCase{"noBoundaryInBody", "just text", "XyZ"},
        BadCase{"noClosingBoundary", "--XyZ\r\nContent-Disposition: form-data; name=FileData; filename=a\r\n\r\ndata",
                "XyZ"},
        BadCase{"endsInsideHeaders", "--XyZ\r\nContent-Type: text/plain", "XyZ"},
        BadCase{"badPartMediaType", "--XyZ\r\nContent-Type: nonsense\r\n\r\nx\r\n--XyZ--", "XyZ"},
        BadCase{"malformedHeaderLine", "--XyZ\r\nno colon here\r\n\r\nx\r\n--XyZ--", "XyZ"},
        BadCase{"junkAfterBoundary", "--XyZjunk\r\n\r\nx\r\n--XyZ--", "XyZ"},
        BadCase{"emptyBoundary", "--\r\n\r\n--", ""},
        BadCase{"boundaryTooLong", "x", std::string(71, 'a')},
        BadCase{"boundaryBadChar", "x", "a\"b"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormTest, PartLimits) {
  std::string many;
  for (int i = 0; i < 3; ++i) many += part("", "x");
  many += "--XyZ--";
  // Three parts against a limit of two must throw.
  limits_.maxParts = 2;
  EXPECT_THROW(httpGetFormData(many, "XyZ", limits_), MultipartError);
  limits_.maxParts = 16;
  limits_.partHeaderBytes = 64;
  // The header line is 108 bytes ("X-Long: " plus 100), which is past the 64-byte part header
  // limit.
  std::string longHeader = part("X-Long: " + std::string(100, 'h') + "\r\n", "x") + "--XyZ--";
  EXPECT_THROW(httpGetFormData(longHeader, "XyZ", limits_), MultipartError);
}

TEST_F(FormTest, OversizedUploadIsRefusedWithAClearError) {
  // The 2000-byte upload exceeds the limit of 1000, so the error is flagged tooLarge and its
  // message carries the limit.
  limits_.uploadBytes = 1000;
  std::string body = part(kFilePart, std::string(2000, 'z')) + "--XyZ--";
  try {
    httpGetFormData(body, "XyZ", limits_);
    FAIL() << "expected MultipartError";
  } catch (const MultipartError& e) {
    EXPECT_TRUE(e.tooLarge);
    EXPECT_EQ(std::string(e.what()), "Upload exceeds the limit of 1000 bytes");
  }
  std::istringstream in(body);  // a stream is stopped at the limit too
  EXPECT_THROW(httpGetFormData(in, "XyZ", limits_), MultipartError);
  EXPECT_EQ(tempFiles(), 0u);
}

TEST(FormFileName, PathPartsAreStrippedAndUnusableNamesRefused) {
  auto nameOf = [](const char* filename) {
    // An element with only a disposition tests the name cleaning on its own.
    HttpFormElement el;
    el.disposition = DispositionParams{{"filename", filename}};
    return el.fileName();
  };
  EXPECT_EQ(nameOf("fw.bin"), "fw.bin");
  // Both "/" and "\\" separate path parts, and only the last part is kept. A name that is empty,
  // that ends in "..", that ends in a separator, or that holds a line break yields no name.
  EXPECT_EQ(nameOf("../../etc/passwd"), "passwd");
  EXPECT_EQ(nameOf("C:\\temp\\fw.bin"), "fw.bin");
  EXPECT_FALSE(nameOf(""));
  EXPECT_FALSE(nameOf("dir/.."));
  EXPECT_FALSE(nameOf("a/"));
  EXPECT_FALSE(nameOf("bad\nname"));
}

// ---- Requests ---------------------------------------------------------------------------------

TEST_F(FormTest, RequestFormOnlyForMultipartWithBoundary) {
  HttpRequest req;
  req.body = part(kJsonPart, "{}") + "--XyZ--";
  // With no content-type header, there is no media type and no form.
  EXPECT_FALSE(RequestExt::mediaType(req));
  EXPECT_FALSE(RequestExt::getMultipartForm(req, limits_));
  // A form needs both the multipart/form-data type and a boundary parameter; either one alone
  // gives nothing.
  req.headers = {{"content-type", "multipart/form-data"}};  // missing boundary
  EXPECT_FALSE(RequestExt::getMultipartForm(req, limits_));
  req.headers = {{"content-type", "application/json; boundary=XyZ"}};
  EXPECT_FALSE(RequestExt::getMultipartForm(req, limits_));
  req.headers = {{"content-type", "multipart/form-data; boundary=XyZ"}};
  auto form = RequestExt::getMultipartForm(req, limits_);
  ASSERT_TRUE(form);
  EXPECT_TRUE(form->restJsonData());

  // A body spooled to a file reads the same.
  fs::path spooled = tmp_ / "body";
  {
    std::ofstream(spooled, std::ios::binary) << req.body;
  }
  req.body.clear();
  // With the body cleared and bodyFile set, the form is read from the file, and its parts come out
  // the same.
  req.bodyFile = spooled;
  form = RequestExt::getMultipartForm(req, limits_);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->restJsonData()->asString(), "{}");
}

TEST(RequestConnInfo, PeerAddressWhenKnown) {
  HttpRequest req;
  // The connection info is absent while remoteAddress is empty and appears once an address is set.
  EXPECT_FALSE(RequestExt::httpConnInfo(req));
  req.remoteAddress = "192.0.2.7";
  EXPECT_EQ(RequestExt::httpConnInfo(req)->remoteAddress, "192.0.2.7");
}

}  // namespace
}  // namespace orv
