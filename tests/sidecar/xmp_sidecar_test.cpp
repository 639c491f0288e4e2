/*
 * Writes XMP sidecars for made-up posts and checks what lands on disk. Some tests read the result
 * back through exiftool and exiv2 and skip when either is not installed; the others compare bytes,
 * file lists and errors directly. photoPost builds a post, mediumName derives its file name, and
 * writeBeside writes the sidecar and hands back the path that the reading helpers take. Both the
 * name and the written dates follow the process's time zone, so a test that expects a certain
 * local time creates a LocalZone before it asks for either.
 */
#include "sidecar/xmp_sidecar.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/media_file.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "version.h"

namespace tovrin::sidecar {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBase = "https://service.test";
const std::string kR = "\xEF\xBF\xBD";             // U+FFFD
// In milliseconds, as createdAt is; the file time checked further down is this divided by 1000,
// 1561971903 seconds.
constexpr std::int64_t kJuly2019 = 1561971903000;  // 2019-07-01 09:05:03 UTC

// The process's time zone, set for as long as the object lives.
class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    // The old value is copied into a string at once, because the setenv below may invalidate the
    // pointer that getenv returned.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // A variable that was unset is unset again rather than set to an empty text, and tzset makes the
  // C library take up the restored zone.
  ~LocalZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // A copy would restore the old zone a second time, possibly in the middle of another object's
  // life.
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

// The fixed id and home come back in the expected values: "p-42" as the identifier, "jeju" as the
// keyword, and both in the medium's name.
Post photoPost(std::string title, std::int64_t createdAt = kJuly2019) {
  Post p;
  p.id = "p-42";
  p.homeID = "jeju";
  p.title = std::move(title);
  p.createdAt = createdAt;
  p.summary.type = "summary";
  p.summary.mediaType = "image";
  p.summary.image = "https://img.test/1.jpg";
  return p;
}

// The medium's name as the run gives it, for the local time zone of the moment.
std::string mediumName(const Post& post) {
  Result<std::string> name = mediaFileName(post.homeID, post.createdAt, post.id, "jpg");
  EXPECT_TRUE(name.ok());
  return name.ok() ? name.value() : "medium.jpg";
}

// Writes the sidecar of the post's medium in `dir`; its path.
std::string writeBeside(const test::TempDir& dir, const Post& post) {
  // The name is appended without a separator, so folder() has to end in one. The medium itself is
  // not created; only its path is needed.
  const std::string medium = dir.folder() + mediumName(post);
  Status written = writeSidecar(medium, post, kBase);
  EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error().message);
  return medium + ".xmp";
}

bool haveReaders() {
  return test::findProgram("exiftool") && test::findProgram("exiv2");
}

// exiftool prints a JSON array with one object per file, hence element 0. On unusable output the
// failure is recorded and an empty object returned, so that each later tag() gives "<absent>"
// instead of crashing the test.
boost::json::object exiftoolTags(const std::string& path) {
  test::ProcessResult run = test::runProcess({"exiftool", "-json", path});
  EXPECT_EQ(run.status, 0) << run.err;
  boost::system::error_code error;
  boost::json::value parsed = boost::json::parse(run.out, error);
  if (error || !parsed.is_array() || parsed.as_array().empty() ||
      !parsed.as_array()[0].is_object()) {
    ADD_FAILURE() << "exiftool gave no tags: " << run.out << run.err;
    return {};
  }
  return parsed.as_array()[0].as_object();
}

// A tag as text; exiftool gives a number where the text looks like one.
std::string tag(const boost::json::object& tags, std::string_view key) {
  const boost::json::value* v = tags.if_contains(key);
  if (!v) return "<absent>";
  if (v->is_string()) return std::string(v->as_string());
  // Anything but a string is compared as compact JSON: the number 5 becomes "5", and a list of
  // keywords becomes ["jeju","가족"].
  return boost::json::serialize(*v);
}

// What exiv2 says on its standard error, but for its failures to copy a date into Exif: its
// mktime check takes 1969-12-31 23:59:59 UTC, which is -1, for an error.
std::string exiv2Complaints(const std::string& err) {
  // An empty result means that exiv2 had nothing else to say; getline drops the line ends, so they
  // are put back for a readable failure message.
  std::string complaints;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("Warning: Failed to convert Xmp.")) complaints += line + "\n";
  }
  return complaints;
}

// One XMP value as exiv2 reads it; a language alternative without its language.
std::string exiv2Value(const std::string& path, const std::string& key) {
  // The run is judged by its standard error, not by its exit status. A key that the file lacks
  // prints nothing and so reads as an empty text, which the empty-title case relies on.
  test::ProcessResult run = test::runProcess({"exiv2", "-K", key, "-Pv", path});
  EXPECT_EQ(exiv2Complaints(run.err), "") << key;
  std::string value = run.out;
  // Only the one newline that ends the output goes, so that line breaks belonging to the value
  // stay. For example, lang="x-default" jeju with its newline becomes jeju.
  if (value.ends_with('\n')) value.pop_back();
  constexpr std::string_view kLang = "lang=\"x-default\" ";
  if (value.starts_with(kLang)) value.erase(0, kLang.size());
  return value;
}

void expectWellFormedXml(const std::string& path) {
  if (!test::findProgram("xmllint")) return;  // exiftool and exiv2 have parsed it all the same
  test::ProcessResult run = test::runProcess({"xmllint", "--noout", path});
  EXPECT_EQ(run.status, 0) << run.err;
}

// Each byte of an ill-formed sequence becomes its own U+FFFD, while a well-formed character that
// XML forbids becomes a single one: ED A0 80 gives three, EF BF BE gives one. Literals such as
// "a\xff" "b" are split because b is a hex digit and would be drawn into the escape; the explicit
// length 5 keeps the NUL inside the text.
TEST(XmlSafeText, ReplacesWhatXmlCannotHold) {
  struct Case {
    const char* what;
    std::string text;
    std::string safe;
  } cases[] = {
      {"plain", "Hello, <world> & \"you\"", "Hello, <world> & \"you\""},
      {"Korean and emoji", "제주도 여행 🍊", "제주도 여행 🍊"},
      {"tab, LF and CR stay", "a\tb\nc\rd", "a\tb\nc\rd"},
      {"other C0 and NUL", std::string("\x01x\x1b\0y", 5), kR + "x" + kR + kR + "y"},
      {"DEL and C1 are XML characters", "\x7f\xc2\x85", "\x7f\xc2\x85"},
      {"lone byte",
       "a\xff"
       "b",
       "a" + kR + "b"},
      {"continuation without lead", "\x80\xbf", kR + kR},
      {"encoded surrogate", "\xed\xa0\x80", kR + kR + kR},
      {"overlong slash", "\xc0\xaf", kR + kR},
      {"overlong three bytes", "\xe0\x80\xaf", kR + kR + kR},
      {"above U+10FFFF", "\xf4\x90\x80\x80", kR + kR + kR + kR},
      {"cut short before ASCII",
       "\xe2\x82"
       "A",
       kR + kR + "A"},
      {"cut short at the end", "ok\xf0\x9f\x8d", "ok" + kR + kR + kR},
      {"noncharacters U+FFFE and U+FFFF", "\xef\xbf\xbe\xef\xbf\xbf", kR + kR},
      {"U+FFFD itself and U+10FFFF", "\xef\xbf\xbd\xf4\x8f\xbf\xbf",
       "\xef\xbf\xbd\xf4\x8f\xbf\xbf"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(xmlSafeText(c.text), c.safe) << c.what;
}

// An XML parser turns a literal CR LF into a lone LF, so the line-break case passes only if the CR
// is written as a character reference. The time 09:05:03 UTC reads as 18:05:03 in Seoul, nine
// hours ahead.
TEST(XmpSidecar, TitlesReadBackByPhotoTools) {
  if (!haveReaders()) GTEST_SKIP() << "needs exiftool and exiv2";
  LocalZone zone("Asia/Seoul");
  struct Case {
    const char* what;
    std::string title;
    std::string read;  // empty: no title at all
  } cases[] = {
      {"Korean", "제주도 여행 🍊", "제주도 여행 🍊"},
      {"emoji only", "😀👨‍👩‍👧", "😀👨‍👩‍👧"},
      {"markup", "<b>\"A\" & 'B'</b>", "<b>\"A\" & 'B'</b>"},
      {"line breaks", "one\r\ntwo\tthree", "one\r\ntwo\tthree"},
      {"control bytes", "\x01\x1b[2J", kR + kR + "[2J"},
      {"invalid byte", "caf\xff", "caf" + kR},
      {"encoded lone surrogate", "x\xed\xa0\x80y", "x" + kR + kR + kR + "y"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case: the posts share id and time, so their sidecars share a name, and
    // in a common folder each write would meet the sidecar of the case before.
    test::TempDir dir;
    const Post post = photoPost(c.title);
    const std::string sidecar = writeBeside(dir, post);

    const boost::json::object tags = exiftoolTags(sidecar);
    // The two readers show a missing title differently: tag() gives "<absent>", while exiv2Value
    // gives an empty text and is compared with c.read itself.
    const std::string expected = c.read.empty() ? "<absent>" : c.read;
    EXPECT_EQ(tag(tags, "Title"), expected);
    EXPECT_EQ(tag(tags, "Description"), expected);
    EXPECT_EQ(tag(tags, "Identifier"), "p-42");
    EXPECT_EQ(tag(tags, "Source"), post.page(kBase));
    EXPECT_EQ(tag(tags, "Subject"), "jeju");
    EXPECT_EQ(tag(tags, "CreatorTool"), "Tovrin v" + std::string(version::kVersion));
    EXPECT_EQ(tag(tags, "DateTimeOriginal"), "2019:07:01 18:05:03+09:00");

    EXPECT_EQ(exiv2Value(sidecar, "Xmp.dc.title"), c.read);
    EXPECT_EQ(exiv2Value(sidecar, "Xmp.dc.identifier"), "p-42");
    EXPECT_EQ(exiv2Value(sidecar, "Xmp.exif.DateTimeOriginal"), "2019-07-01T18:05:03+09:00");
    expectWellFormedXml(sidecar);
  }
}

// The creation time is the wall-clock time of the medium's name, with the zone's offset.
TEST(XmpSidecar, CreationTimeInTheLocalZone) {
  if (!haveReaders()) GTEST_SKIP() << "needs exiftool and exiv2";
  struct Case {
    const char* zone;
    std::int64_t createdAt;
    std::string written;
  } cases[] = {
      {"Asia/Seoul", kJuly2019, "2019-07-01T18:05:03+09:00"},
      {"Asia/Kolkata", kJuly2019, "2019-07-01T14:35:03+05:30"},
      {"America/New_York", kJuly2019 + 999, "2019-07-01T05:05:03-04:00"},
      {"UTC", -1, "1969-12-31T23:59:59+00:00"},
      // 1960-01-01 00:00:00 UTC: before 1970, with zero seconds that must still be written.
      {"Asia/Kolkata", -315619200000, "1960-01-01T05:30:00+05:30"},
  };
  // Milliseconds are rounded down, not to the nearest second: the extra 999 leaves the seconds at
  // 03, and -1 falls in the second before 1970, 23:59:59, where cutting towards zero would give
  // 1970-01-01 00:00:00.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.createdAt));
    // Must come before the post is written and named, and lives to the end of the case, so that
    // the mediumName call below sees the same zone.
    LocalZone zone(c.zone);
    test::TempDir dir;
    const Post post = photoPost("t", c.createdAt);
    const std::string sidecar = writeBeside(dir, post);

    // "YYYY-MM-DDThh:mm:ss" as the name's "YYYYMMDD-hhmmss".
    const std::string& w = c.written;
    // Takes the digits by position and leaves the offset out: "2019-07-01T18:05:03+09:00" gives
    // "20190701-180503".
    const std::string stamp = w.substr(0, 4) + w.substr(5, 2) + w.substr(8, 2) + "-" +
                              w.substr(11, 2) + w.substr(14, 2) + w.substr(17, 2);
    EXPECT_EQ(mediumName(post), "jeju-" + stamp + "-p-42.jpg");

    std::string exiftoolForm = w;
    // Positions 4 and 7 are the date's dashes and 10 is the T. Changing them by index leaves a
    // minus sign in the offset alone, as in "2019:07:01 05:05:03-04:00".
    exiftoolForm[4] = exiftoolForm[7] = ':';
    exiftoolForm[10] = ' ';
    const boost::json::object tags = exiftoolTags(sidecar);
    // All three tags must carry the same moment, whichever of them a photo tool reads.
    for (const char* key : {"DateTimeOriginal", "CreateDate", "DateCreated"}) {
      EXPECT_EQ(tag(tags, key), exiftoolForm) << key;
    }
    EXPECT_EQ(exiv2Value(sidecar, "Xmp.exif.DateTimeOriginal"), w);
    EXPECT_EQ(exiv2Value(sidecar, "Xmp.xmp.CreateDate"), w);
  }
}

TEST(XmpSidecar, ReplacesAnOldSidecarWhole) {
  test::TempDir dir;
  const Post post = photoPost("제주도 여행 🍊");
  const std::string medium = dir.folder() + "a.jpg";
  // The temporary stream closes at the end of the statement, so the medium is on disk before the
  // sidecar is written.
  std::ofstream(medium) << "jpeg";
  // An earlier sidecar of the post with a longer title, so that a write in place would leave
  // its tail behind.
  ASSERT_TRUE(writeSidecar(medium, photoPost(std::string(64 << 10, 'x')), kBase).ok());

  ASSERT_TRUE(writeSidecar(medium, post, kBase).ok());
  // A sidecar that held only the post's own properties must end up byte for byte as a fresh
  // packet, with nothing left of the 65536-character title.
  Result<std::string> packet = xmpPacket(post, kBase);
  ASSERT_TRUE(packet.ok());
  EXPECT_EQ(test::readFile(medium + ".xmp"), packet.value());
  // The full listing also shows that no temporary file stays behind.
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"a.jpg", "a.jpg.xmp"}));
  struct stat st {};
  ASSERT_EQ(::stat((medium + ".xmp").c_str(), &st), 0);
  // The sidecar's modification time is the post's creation time in whole seconds, not the time of
  // writing.
  EXPECT_EQ(st.st_mtim.tv_sec, kJuly2019 / 1000);
}

// A sidecar that a photo manager wrote or edited keeps all it holds: the run sets only the
// post's own properties in it, adds the home's keyword beside the user's once, and keeps the
// packet's wrapper when it had one.
TEST(XmpSidecar, KeepsWhatAPhotoManagerWrote) {
  if (!haveReaders()) GTEST_SKIP() << "needs exiftool and exiv2";
  LocalZone zone("Asia/Seoul");
  // This packet already has the keyword "jeju", which must not appear twice, and titles in three
  // languages, of which the post may replace only the x-default one.
  const std::string handWritten =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
      "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
      "    xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\" xmp:Rating=\"5\" xmp:Label=\"Red\">\n"
      "   <dc:subject><rdf:Bag><rdf:li>가족</rdf:li><rdf:li>jeju</rdf:li></rdf:Bag></dc:subject>\n"
      "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">옛 제목</rdf:li>"
      "<rdf:li xml:lang=\"en-US\">Jeju trip</rdf:li><rdf:li xml:lang=\"ja-JP\">済州旅行</rdf:li>"
      "</rdf:Alt></dc:title>\n"
      "   <lr:hierarchicalSubject><rdf:Bag><rdf:li>여행|제주</rdf:li></rdf:Bag>"
      "</lr:hierarchicalSubject>\n"
      "  </rdf:Description>\n"
      " </rdf:RDF>\n"
      "</x:xmpmeta>\n"
      "<?xpacket end=\"w\"?>";
  // `wrapped` chooses how the old sidecar comes about and is also the expected answer to whether
  // the new one starts with the wrapper. The keywords keep the order they had: exiftool appends 가족
  // after the jeju of the first write, while the hand-written packet lists 가족 first.
  struct Case {
    const char* what;
    bool wrapped;
    std::string subjects;
    std::string english;  // a caption in another language than the default's
  } cases[] = {
      {"edited by exiftool", false, R"(["jeju","가족"])", "<absent>"},
      {"written whole, with a wrapper", true, R"(["가족","jeju"])", "Jeju trip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const Post post = photoPost("제주도 여행 🍊");
    const std::string medium = dir.folder() + mediumName(post);
    if (c.wrapped) {
      std::ofstream(medium + ".xmp", std::ios::binary) << handWritten;
    } else {
      ASSERT_TRUE(writeSidecar(medium, photoPost("옛 제목"), kBase).ok());
      // "+=" adds a keyword to the list instead of replacing it. Without -overwrite_original
      // exiftool would leave a backup copy in the folder, and the file listing below would fail.
      test::ProcessResult edit = test::runProcess(
          {"exiftool", "-q", "-overwrite_original", "-XMP-xmp:Rating=5", "-XMP-xmp:Label=Red",
           "-XMP-dc:Subject+=가족", "-XMP-lr:HierarchicalSubject=여행|제주", medium + ".xmp"});
      ASSERT_EQ(edit.status, 0) << edit.err;
    }

    // The write under test: the post has the id and time of the old sidecar's, so it meets that
    // file under the same name.
    ASSERT_TRUE(writeSidecar(medium, post, kBase).ok());
    const boost::json::object tags = exiftoolTags(medium + ".xmp");
    EXPECT_EQ(tag(tags, "Rating"), "5");
    EXPECT_EQ(tag(tags, "Label"), "Red");
    EXPECT_EQ(tag(tags, "Subject"), c.subjects);
    EXPECT_EQ(tag(tags, "HierarchicalSubject"), "여행|제주");
    EXPECT_EQ(tag(tags, "Title"), "제주도 여행 🍊");
    EXPECT_EQ(tag(tags, "Title-en-US"), c.english);
    EXPECT_EQ(tag(tags, "Identifier"), "p-42");
    EXPECT_EQ(tag(tags, "DateTimeOriginal"), "2019:07:01 18:05:03+09:00");
    EXPECT_EQ(exiv2Value(medium + ".xmp", "Xmp.xmp.Rating"), "5");
    EXPECT_EQ(test::readFile(medium + ".xmp").starts_with("<?xpacket begin="), c.wrapped);
    // The medium was never created, so the sidecar is the only file expected.
    EXPECT_EQ(dir.files(), std::vector<std::string>{mediumName(post) + ".xmp"});
    expectWellFormedXml(medium + ".xmp");
  }
}

// What stands under a sidecar's name and is no XMP sidecar is not the run's to replace: it is
// left as it is, and the sidecar's failure says so. An empty file holds nothing to keep.
TEST(XmpSidecar, LeavesWhatIsNotASidecarAsItIs) {
  test::TempDir dir;
  const std::string outside = dir.folder() + "outside.txt";
  std::ofstream(outside) << "the user's own";
  struct Case {
    const char* what;
    std::string text;  // empty: a link to `outside`
    const char* failure;
  } cases[] = {
      {"text", std::string(64 << 10, 'x'), "not XMP"},
      {"a page", "<html><body>caption</body></html>", "not XMP"},
      {"XML cut off", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=", "not XMP"},
      {"a link", "", "a link stands there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string medium = dir.folder() + "a.jpg";
    // Clears what the previous case left. On a link this removes the link and not its target, and
    // on the first case, with nothing there, it does nothing.
    fs::remove(medium + ".xmp");
    if (c.text.empty()) {
      fs::create_symlink(outside, medium + ".xmp");
    } else {
      std::ofstream(medium + ".xmp", std::ios::binary) << c.text;
    }
    Status written = writeSidecar(medium, photoPost("t"), kBase);
    // Has to be an ASSERT, since the lines below read error(), which only a failed status has.
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().kind, ErrorKind::input);
    EXPECT_NE(written.error().message.find(medium + ".xmp: " + c.failure), std::string::npos)
        << written.error().message;
    if (c.text.empty()) {
      // Both halves matter: the link must not be swapped for a regular file, and the check of
      // `outside` shows that nothing was written through it.
      EXPECT_TRUE(fs::is_symlink(medium + ".xmp"));
    } else {
      EXPECT_EQ(test::readFile(medium + ".xmp"), c.text);
    }
    EXPECT_EQ(test::readFile(outside), "the user's own");
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"a.jpg.xmp", "outside.txt"}));
  }

  const std::string medium = dir.folder() + "b.jpg";
  // Opening the stream is what creates the file; it stays at zero bytes, and the sidecar then
  // equals a fresh packet.
  std::ofstream(medium + ".xmp") << "";
  ASSERT_TRUE(writeSidecar(medium, photoPost("t"), kBase).ok());
  EXPECT_EQ(test::readFile(medium + ".xmp"), xmpPacket(photoPost("t"), kBase).value());
}

TEST(XmpSidecar, FailuresWriteNothing) {
  // The year 10000 case depends on this zone: at that moment a zone west of UTC would still be in
  // 9999, which four digits can hold.
  LocalZone zone("UTC");
  test::TempDir dir;
  std::ofstream(dir.path() / "file") << "not a folder";
  struct Case {
    const char* what;
    std::string medium;
    std::int64_t createdAt;
    ErrorKind kind;
  } cases[] = {
      {"folder is a file", dir.folder() + "file/a.jpg", kJuly2019, ErrorKind::disk},
      {"missing folder", dir.folder() + "gone/a.jpg", kJuly2019, ErrorKind::disk},
      // 10000-01-01 00:00:00 UTC: a year that no date form of four digits holds.
      {"year 10000", dir.folder() + "a.jpg", 253402300800000, ErrorKind::badAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Status written = writeSidecar(c.medium, photoPost("t", c.createdAt), kBase);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().kind, c.kind);
    // The message has to name the sidecar's path, not just the medium's.
    EXPECT_NE(written.error().message.find(c.medium + ".xmp"), std::string::npos)
        << written.error().message;
  }
  // Checked after all cases: the missing folder was not created, and no partial or temporary file
  // remains.
  EXPECT_EQ(dir.files(), std::vector<std::string>{"file"});
}

}  // namespace
}  // namespace tovrin::sidecar
