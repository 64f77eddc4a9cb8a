// Carving records out of an image: copies of logs, chunks and single records written by our
// writers, embedded at odd offsets among random bytes, some cut, some with their file or chunk
// header destroyed. Every complete record is found once, with every place it lies; what is
// damaged is reported with its offset.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "common/evt_test_support.h"
#include "common/evtx_test_support.h"
#include "formats/carve/carve_scan.h"
#include "formats/evt/evt_file.h"
#include "formats/evtx/evtx_log_file.h"
#include "support/host_file.h"
#include "writers/evt_file_writer.h"

namespace evtx = evtkit::win32::evtx;
namespace carve = evtkit::win32::carve;
using evtkit::win32::DecodedLogRecord;
using evtkit::win32::Provenance;
using evtkit::win32::RecoveredRecord;
using Bytes = std::vector<std::uint8_t>;

namespace {

bool SameRecord(const DecodedLogRecord& a, const DecodedLogRecord& b) {
  return a.recordNumber == b.recordNumber && a.timeGenerated == b.timeGenerated && a.timeWritten == b.timeWritten &&
         a.eventId == b.eventId && a.eventType == b.eventType && a.eventCategory == b.eventCategory &&
         a.sourceName == b.sourceName && a.computerName == b.computerName && a.sid == b.sid &&
         a.strings == b.strings && a.data == b.data;
}

std::vector<DecodedLogRecord> LiveRecords(const evtkit::win32::LogFile& log) {
  std::vector<DecodedLogRecord> records;
  for (std::size_t i = 0; i < log.RecordCount(); ++i) records.push_back(log.Record(i));
  return records;
}

std::vector<DecodedLogRecord> LiveEvtxRecords(const std::string& name, const Bytes& bytes) {
  const auto path = evtx_test::WriteBytes(name, bytes);
  auto log = evtkit::win32::OpenEvtxLogFile(path);
  EXPECT_TRUE(log) << name;
  return log ? LiveRecords(*log) : std::vector<DecodedLogRecord>{};
}

evtx::Writer ServiceLog(std::uint64_t first, std::uint64_t count) {
  evtx::Writer writer;
  for (std::uint64_t id = first; id < first + count; ++id) writer.Add(evtx_test::ServiceEvent(id));
  return writer;
}

// Events of a shape that no other log of the image has: their template is nowhere else.
evtx::Writer UserDataLog(std::uint64_t first, std::uint64_t count) {
  evtx::Writer writer;
  for (std::uint64_t id = first; id < first + count; ++id) {
    evtx::EventDescription event = evtx_test::ServiceEvent(id);
    event.providerName = u"Microsoft-Windows-Kernel-General";
    event.userDataElement = u"TimeChange";
    event.values = {evtx::StringValue(u"unique value " + std::u16string(1, char16_t(u'0' + id % 10))),
                    evtx::IntegerValue(evtx::kUInt32Type, 4242)};
    event.dataNames = {u"Reason", u"Code"};
    writer.Add(event);
  }
  return writer;
}

Bytes Slice(const Bytes& bytes, std::size_t offset, std::size_t length) {
  return Bytes(bytes.begin() + std::ptrdiff_t(offset), bytes.begin() + std::ptrdiff_t(offset + length));
}

std::size_t RecordStart(const evtx::Writer& writer, std::size_t index) {
  return evtx_test::ChunkStart(writer.Places()[index].chunkIndex) + writer.Places()[index].offset;
}

std::size_t RecordSize(const Bytes& file, std::size_t start) { return evtx_test::Get32(file, start + 4); }

// Bytes in memory read as a file, which tells the largest read asked of it.
class BytesFile final : public evtkit::win32::RandomAccessFile {
 public:
  explicit BytesFile(const Bytes& bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::string*) const override {
    largestRead = std::max(largestRead, size);
    if (offset >= bytes_.size()) return 0;
    const std::size_t count = std::min<std::uint64_t>(size, bytes_.size() - offset);
    std::memcpy(buffer, bytes_.data() + offset, count);
    return std::int64_t(count);
  }
  const std::string& DisplayName() const override { return name_; }
  mutable std::size_t largestRead = 0;

 private:
  const Bytes& bytes_;
  std::string name_ = "bytes";
};

// Two scans found the same, to the byte: records, places, fragments, counts.
void ExpectSameResult(const carve::CarveResult& a, const carve::CarveResult& b, const std::string& what) {
  EXPECT_EQ(a.readError, b.readError) << what;
  ASSERT_EQ(a.report.records.size(), b.report.records.size()) << what;
  for (std::size_t i = 0; i < a.report.records.size(); ++i) {
    const RecoveredRecord& x = a.report.records[i];
    const RecoveredRecord& y = b.report.records[i];
    EXPECT_TRUE(SameRecord(x.record, y.record)) << what << ": record " << i;
    EXPECT_EQ(x.offset, y.offset) << what << ": record " << i;
    EXPECT_EQ(x.otherOffsets, y.otherOffsets) << what << ": record " << i;
    EXPECT_EQ(x.checksumsHeld, y.checksumsHeld) << what << ": record " << i;
    EXPECT_EQ(x.file, y.file) << what << ": record " << i;
  }
  ASSERT_EQ(a.report.fragments.size(), b.report.fragments.size()) << what;
  for (std::size_t i = 0; i < a.report.fragments.size(); ++i) {
    EXPECT_EQ(a.report.fragments[i].offset, b.report.fragments[i].offset) << what << ": fragment " << i;
    EXPECT_EQ(a.report.fragments[i].reason, b.report.fragments[i].reason) << what << ": fragment " << i;
  }
  EXPECT_EQ(a.counts.evtRecords, b.counts.evtRecords) << what;
  EXPECT_EQ(a.counts.evtxRecords, b.counts.evtxRecords) << what;
  EXPECT_EQ(a.counts.evtxChunks, b.counts.evtxChunks) << what;
  EXPECT_EQ(a.counts.borrowedTemplates, b.counts.borrowedTemplates) << what;
}

// What a window holds beyond its block: the largest .evt record and a chunk (and 8 bytes
// before it); it is at least a block and that.
constexpr std::size_t kWindowOverlap = 0x100000 + 0x10000;

// An image: random bytes with pieces laid into it, each after a gap of odd length.
class Image {
 public:
  explicit Image(unsigned seed) : random_(seed) {}
  std::size_t Add(const Bytes& piece) {
    Gap();
    const std::size_t at = bytes_.size();
    bytes_.insert(bytes_.end(), piece.begin(), piece.end());
    return at;
  }
  void Gap() {
    const std::size_t length = 1000 + 2 * (random_() % 700) + 1;
    for (std::size_t i = 0; i < length; ++i) bytes_.push_back(std::uint8_t(random_()));
  }
  void Randomize(std::size_t offset, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) bytes_[offset + i] = std::uint8_t(random_());
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  std::mt19937 random_;
  Bytes bytes_;
};

struct Expected {
  DecodedLogRecord record;
  std::vector<std::uint64_t> places;  // every offset it was embedded at, in order
  std::optional<bool> checksumsHeld;
};

class CarveImageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixture_ = new Fixture(Build());
    carve::CarveOptions options;
    options.fileLabel = "image.bin";
    result_ = new carve::CarveResult(carve::CarveBytes(fixture_->image.bytes(), options));
  }
  static void TearDownTestSuite() {
    delete result_;
    delete fixture_;
  }

  struct Fixture {
    Image image{20270104};
    std::vector<Expected> expected;
    std::vector<std::uint64_t> fragmentOffsets;  // where a damaged record is to be reported
    std::uint64_t templatelessRecord = 0;
    std::uint64_t damagedEvtRecord = 0;
    std::uint64_t cutAtEnd = 0;
  };

  static void Expect(Fixture& fixture, const DecodedLogRecord& record, std::uint64_t place,
                     std::optional<bool> checksums) {
    for (auto& known : fixture.expected) {
      if (SameRecord(known.record, record)) {
        known.places.push_back(place);
        return;
      }
    }
    fixture.expected.push_back({record, {place}, checksums});
  }

  static Fixture Build() {
    Fixture fixture;
    Image& image = fixture.image;
    // A whole .evt log.
    const auto evtRecords = evt_test::SampleRecords(1, 20);
    const auto evtLog = evtkit::win32::BuildEvtFile(evtRecords);
    const std::size_t evtAt = image.Add(evtLog.bytes);
    for (std::size_t i = 0; i < evtRecords.size(); ++i)
      Expect(fixture, evtRecords[i], evtAt + evtLog.recordOffsets[i], std::nullopt);

    // A whole .evtx log of several chunks.
    const evtx::Writer whole = ServiceLog(1, 600);
    const Bytes wholeBytes = whole.Bytes();
    EXPECT_GE(wholeBytes.size(), evtx_test::ChunkStart(2));
    const auto wholeRecords = LiveEvtxRecords("whole.evtx", wholeBytes);
    const std::size_t wholeAt = image.Add(wholeBytes);
    for (std::size_t i = 0; i < wholeRecords.size(); ++i)
      Expect(fixture, wholeRecords[i], wholeAt + RecordStart(whole, i), true);

    // A second copy of its second chunk, alone: the same records, found twice.
    const std::size_t chunkCopyAt = image.Add(Slice(wholeBytes, evtx_test::ChunkStart(1), evtx::kChunkSize));
    for (std::size_t i = 0; i < wholeRecords.size(); ++i)
      if (whole.Places()[i].chunkIndex == 1)
        Expect(fixture, wholeRecords[i], chunkCopyAt + whole.Places()[i].offset, true);

    // An .evtx log whose file header and first chunk's header are destroyed.
    const evtx::Writer headless = ServiceLog(1001, 150);
    const Bytes headlessBytes = headless.Bytes();
    const auto headlessRecords = LiveEvtxRecords("headless.evtx", headlessBytes);
    const std::size_t headlessAt = image.Add(headlessBytes);
    image.Randomize(headlessAt, evtx::kFileHeaderBlockSize + evtx::kChunkHeaderSize);
    for (std::size_t i = 0; i < headlessRecords.size(); ++i)
      Expect(fixture, headlessRecords[i], headlessAt + RecordStart(headless, i),
             headless.Places()[i].chunkIndex == 0 ? std::nullopt : std::optional<bool>(true));

    // Single records: a .evt record, the first record of a chunk (its template inline) and a
    // later one (its template by reference, found in the chunks of the log above).
    DecodedLogRecord loneEvt = evt_test::SampleRecord(5001, 3);
    Expect(fixture, loneEvt, image.Add(evtkit::win32::EncodeEvtRecord(loneEvt)), std::nullopt);
    const evtx::Writer singles = ServiceLog(3001, 10);
    const Bytes singlesBytes = singles.Bytes();
    const auto singlesRecords = LiveEvtxRecords("singles.evtx", singlesBytes);
    for (std::size_t index : {std::size_t(0), std::size_t(5)}) {
      const std::size_t start = RecordStart(singles, index);
      Expect(fixture, singlesRecords[index], image.Add(Slice(singlesBytes, start, RecordSize(singlesBytes, start))),
             std::nullopt);
    }

    // A .evt record whose framing holds but whose SID claims more sub-authorities than it has.
    {
      const DecodedLogRecord damaged = evt_test::SampleRecord(5002, 0);
      Bytes bytes = evtkit::win32::EncodeEvtRecord(damaged);
      const std::uint32_t sidOffset = evtx_test::Get32(bytes, evtkit::win32::evt::RecordField::UserSidOffset);
      bytes[sidOffset + 1] = 15;
      fixture.damagedEvtRecord = image.Add(bytes);
      fixture.fragmentOffsets.push_back(fixture.damagedEvtRecord);
    }

    // A single record whose template is nowhere in the image: reported, with its values.
    const evtx::Writer userData = UserDataLog(4001, 5);
    const Bytes userDataBytes = userData.Bytes();
    {
      const std::size_t start = RecordStart(userData, 3);
      fixture.templatelessRecord = image.Add(Slice(userDataBytes, start, RecordSize(userDataBytes, start)));
      fixture.fragmentOffsets.push_back(fixture.templatelessRecord);
    }

    // A chunk cut in the middle of a record, random bytes after it: the records before the cut
    // are found, the cut one reported.
    const evtx::Writer cut = ServiceLog(6001, 200);
    const Bytes cutBytes = cut.Bytes();
    const auto cutRecords = LiveEvtxRecords("cut.evtx", cutBytes);
    const std::size_t cutIndex = 40;
    const std::size_t cutRecord = RecordStart(cut, cutIndex);
    EXPECT_EQ(cut.Places()[cutIndex].chunkIndex, 0u);
    const std::size_t cutChunkAt =
        image.Add(Slice(cutBytes, evtx_test::ChunkStart(0), cutRecord - evtx_test::ChunkStart(0) + 40));
    for (std::size_t i = 0; i < cutIndex; ++i)
      Expect(fixture, cutRecords[i], cutChunkAt + RecordStart(cut, i) - evtx_test::ChunkStart(0), false);
    fixture.fragmentOffsets.push_back(cutChunkAt + cutRecord - evtx_test::ChunkStart(0));

    // A .evt log cut by the end of the image in the middle of its third record.
    const auto tailRecords = evt_test::SampleRecords(7001, 5);
    const auto tailLog = evtkit::win32::BuildEvtFile(tailRecords);
    const std::size_t tailAt = image.Add(Slice(tailLog.bytes, 0, tailLog.recordOffsets[2] + 30));
    for (std::size_t i = 0; i < 2; ++i) Expect(fixture, tailRecords[i], tailAt + tailLog.recordOffsets[i], std::nullopt);
    fixture.cutAtEnd = tailAt + tailLog.recordOffsets[2];
    fixture.fragmentOffsets.push_back(fixture.cutAtEnd);
    return fixture;
  }

  // The image `count` times over: larger than a window, its records found at `count` places.
  static Bytes Repeated(int count) {
    Bytes image;
    for (int copy = 0; copy < count; ++copy)
      image.insert(image.end(), fixture_->image.bytes().begin(), fixture_->image.bytes().end());
    return image;
  }

  static const RecoveredRecord* Found(const DecodedLogRecord& record) {
    for (const auto& found : result_->report.records)
      if (SameRecord(found.record, record)) return &found;
    return nullptr;
  }

  static Fixture* fixture_;
  static carve::CarveResult* result_;
};

CarveImageTest::Fixture* CarveImageTest::fixture_ = nullptr;
carve::CarveResult* CarveImageTest::result_ = nullptr;

TEST_F(CarveImageTest, FindsEveryCompleteRecordOnceWithEveryPlace) {
  std::size_t severalPlaces = 0;
  for (const auto& expected : fixture_->expected) {
    const RecoveredRecord* found = Found(expected.record);
    ASSERT_TRUE(found) << "record " << expected.record.recordNumber << " at offset " << expected.places.front();
    std::vector<std::uint64_t> places{found->offset};
    places.insert(places.end(), found->otherOffsets.begin(), found->otherOffsets.end());
    std::sort(places.begin(), places.end());
    EXPECT_EQ(places, expected.places) << "record " << expected.record.recordNumber;
    EXPECT_EQ(found->provenance, Provenance::kCarved);
    EXPECT_EQ(found->file, "image.bin");
    severalPlaces += expected.places.size() > 1;
  }
  EXPECT_GT(severalPlaces, 50u);  // the chunk copied twice
  // Nothing else: random bytes make no records.
  EXPECT_EQ(result_->report.records.size(), fixture_->expected.size());
  EXPECT_TRUE(std::is_sorted(result_->report.records.begin(), result_->report.records.end(),
                             [](const RecoveredRecord& a, const RecoveredRecord& b) { return a.offset < b.offset; }));
}

TEST_F(CarveImageTest, TellsWhetherTheChunkChecksumsHeld) {
  for (const auto& expected : fixture_->expected) {
    const RecoveredRecord* found = Found(expected.record);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->checksumsHeld, expected.checksumsHeld) << "record " << expected.record.recordNumber;
  }
}

TEST_F(CarveImageTest, ReportsTheDamagedRecordsWithTheirOffsets) {
  const auto& fragments = result_->report.fragments;
  for (std::uint64_t offset : fixture_->fragmentOffsets) {
    auto found = std::find_if(fragments.begin(), fragments.end(), [&](const auto& f) { return f.offset == offset; });
    ASSERT_NE(found, fragments.end()) << "no fragment at offset " << offset;
    EXPECT_EQ(found->file, "image.bin");
  }
  EXPECT_EQ(fragments.size(), fixture_->fragmentOffsets.size());
  auto cut = std::find_if(fragments.begin(), fragments.end(), [](const auto& f) { return f.offset == fixture_->cutAtEnd; });
  ASSERT_NE(cut, fragments.end());
  EXPECT_NE(cut->reason.find("cut off by the end of the file"), std::string::npos) << cut->reason;
  auto damaged = std::find_if(fragments.begin(), fragments.end(),
                              [](const auto& f) { return f.offset == fixture_->damagedEvtRecord; });
  ASSERT_NE(damaged, fragments.end());
  EXPECT_NE(damaged->reason.find("the user SID at offset"), std::string::npos) << damaged->reason;
}

TEST_F(CarveImageTest, ARecordWithoutAnyTemplateIsReportedWithItsValues) {
  const auto& fragments = result_->report.fragments;
  auto found = std::find_if(fragments.begin(), fragments.end(),
                            [](const auto& f) { return f.offset == fixture_->templatelessRecord; });
  ASSERT_NE(found, fragments.end());
  EXPECT_NE(found->reason.find("no template"), std::string::npos) << found->reason;
  EXPECT_NE(found->reason.find("\"unique value 4\""), std::string::npos) << found->reason;
  EXPECT_NE(found->reason.find("\"4242\""), std::string::npos) << found->reason;
}

TEST_F(CarveImageTest, BorrowsTemplatesFromOtherChunks) {
  // The later single record's template is taken from a chunk of another log.
  EXPECT_GE(result_->counts.borrowedTemplates, 1u);
  EXPECT_GE(result_->counts.evtxChunks, 5u);
}

// The image twelve times over read as a file in windows of several sizes: the same as the bytes carved in memory, and no
// read larger than a window.
TEST_F(CarveImageTest, AFileReadInWindowsOfAnySizeGivesTheSame) {
  const Bytes image = Repeated(12);
  carve::CarveOptions options;
  options.fileLabel = "image.bin";
  const auto inMemory = carve::CarveBytes(image, options);
  ASSERT_FALSE(inMemory.report.records.empty());
  for (const std::size_t block : {std::size_t(4096), std::size_t(65537), std::size_t(1) << 20, std::size_t(0)}) {
    SCOPED_TRACE("block " + std::to_string(block));
    const BytesFile file(image);
    options.blockSize = block;
    ExpectSameResult(inMemory, carve::CarveFile(file, options), "image");
    EXPECT_LE(file.largestRead, std::max<std::size_t>(block ? block : 8u << 20, kWindowOverlap) + kWindowOverlap + 8);
    if (block && block < image.size() / 4) {
      EXPECT_LT(file.largestRead, image.size() / 2);
    }
  }
}

// Records that straddle the boundary of two blocks, their signatures at either side of it, a
// .evt record at every block's start (some where the window moves on) and a chunk: found as in
// memory.
TEST(CarveTest, RecordsStraddlingAWindowBoundaryAreFound) {
  constexpr std::size_t kBlock = 64 * 1024;
  constexpr std::size_t kBlocks = 48, kChunkBlock = 25;
  const Bytes chunkLog = ServiceLog(1, 40).Bytes();
  const Bytes chunk = Slice(chunkLog, evtx_test::ChunkStart(0), evtx::kChunkSize);
  for (const int shift : {-70, -12, -8, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3}) {
    SCOPED_TRACE("shift " + std::to_string(shift));
    std::mt19937 random(unsigned(100 + shift));
    Bytes image(kBlocks * kBlock);
    for (auto& byte : image) byte = std::uint8_t(random());
    std::size_t evtRecords = 0;
    for (std::size_t block = 1; block < kBlocks; ++block) {
      if (block == kChunkBlock) continue;
      const auto record = evtkit::win32::EncodeEvtRecord(evt_test::SampleRecord(DWORD(5000 + block), 3));
      std::copy(record.begin(), record.end(), image.begin() + std::ptrdiff_t(block * kBlock) + shift);
      ++evtRecords;
    }
    std::copy(chunk.begin(), chunk.end(), image.begin() + std::ptrdiff_t(kChunkBlock * kBlock) + shift);
    const auto inMemory = carve::CarveBytes(image);
    ASSERT_EQ(inMemory.report.records.size(), evtRecords + 40);
    const BytesFile file(image);
    carve::CarveOptions options;
    options.blockSize = kBlock;
    ExpectSameResult(inMemory, carve::CarveFile(file, options), "image");
  }
}

// A file truncated while it is scanned, in the first pass and in the second: the scan ends with
// an error that names the file and the offset where it ended; the process goes on, and what
// was found before is kept, as the whole scan found it.
TEST_F(CarveImageTest, AFileThatShrinksWhileItIsScannedEndsTheScanWithAnError) {
  const Bytes image = Repeated(12);
  const auto whole = carve::CarveBytes(image);
  struct Case {
    const char* name;
    double truncateWhenDone;  // of the progress' total (the second pass begins at half)
    double keep;              // of the file's size
  };
  for (const Case& c : {Case{"first pass", 0.2, 0.45}, Case{"second pass", 0.51, 0.45}, Case{"to nothing", 0.51, 0.0}}) {
    SCOPED_TRACE(c.name);
    const auto path = evtx_test::WriteBytes("shrinking.bin", image);
    std::string problem;
    const auto file = evtkit::win32::OpenHostPath(path.string(), &problem);
    ASSERT_TRUE(file) << problem;
    const std::uint64_t keep = std::uint64_t(double(image.size()) * c.keep);
    bool truncated = false;
    carve::CarveOptions options;
    options.blockSize = 64 * 1024;
    options.progress = [&](std::uint64_t done, std::uint64_t total) {
      if (!truncated && double(done) >= c.truncateWhenDone * double(total)) {
        ASSERT_EQ(::truncate(path.c_str(), off_t(keep)), 0);
        truncated = true;
      }
    };
    const auto result = carve::CarveFile(*file, options);
    ASSERT_TRUE(truncated);
    EXPECT_NE(result.readError.find(path.string()), std::string::npos) << result.readError;
    char offset[32];
    std::snprintf(offset, sizeof offset, "offset 0x%llx", static_cast<unsigned long long>(keep));
    EXPECT_NE(result.readError.find(offset), std::string::npos) << result.readError;
    EXPECT_EQ(result.readErrorOffset, keep);
    auto places = [](const carve::CarveResult& scan) {
      std::size_t count = 0;
      for (const auto& record : scan.report.records) count += 1 + record.otherOffsets.size();
      return count;
    };
    EXPECT_LT(places(result), places(whole));
    EXPECT_FALSE(result.report.records.empty());
    // What was kept is what the whole scan found at those places (the second pass keeps what
    // its window read before the file shrank).
    for (const auto& kept : result.report.records) {
      const bool same = std::any_of(whole.report.records.begin(), whole.report.records.end(), [&](const RecoveredRecord& found) {
        return found.offset == kept.offset && SameRecord(found.record, kept.record);
      });
      EXPECT_TRUE(same) << "record at " << kept.offset;
    }
  }
}

TEST(CarveTest, RandomBytesHoldNothing) {
  std::mt19937 random(7);
  Bytes bytes(1 << 20);
  for (auto& byte : bytes) byte = std::uint8_t(random());
  const auto result = carve::CarveBytes(bytes);
  EXPECT_TRUE(result.report.records.empty());
  EXPECT_TRUE(result.report.fragments.empty());
}

TEST(CarveTest, ReportsProgressAndReleasesWhatItPassed) {
  Bytes bytes(20u << 20, 0x41);
  carve::CarveOptions options;
  std::uint64_t lastDone = 0, total = 0, released = 0;
  options.progress = [&](std::uint64_t done, std::uint64_t of) {
    EXPECT_GE(done, lastDone);
    lastDone = done;
    total = of;
  };
  options.release = [&](std::uint64_t offset, std::uint64_t length) {
    EXPECT_EQ(offset, released);
    released = offset + length;
  };
  carve::CarveBytes(bytes, options);
  EXPECT_EQ(total, 2 * bytes.size());
  EXPECT_EQ(lastDone, total);
  EXPECT_EQ(released, bytes.size());
}

// The SSE2 search for signature starts against its scalar reference, over every alignment and
// length near the block edges.
TEST(CarveTest, SignatureSearchMatchesItsScalarReference) {
  std::mt19937 random(11);
  Bytes bytes(4096);
  for (auto& byte : bytes) {
    const unsigned pick = random() % 8;
    byte = pick < 5 ? std::uint8_t("Lf*El"[pick]) : std::uint8_t(random());
  }
  for (std::size_t begin = 0; begin < 40; ++begin) {
    for (std::size_t end : {begin, begin + 1, begin + 2, begin + 16, begin + 17, begin + 18, begin + 33, std::size_t(4096)}) {
      std::vector<std::size_t> fast, reference;
      carve::FindSignatureStarts(bytes.data(), begin, end, fast);
      carve::FindSignatureStartsScalar(bytes.data(), begin, end, reference);
      ASSERT_EQ(fast, reference) << "begin " << begin << " end " << end;
    }
  }
}

}  // namespace

namespace {

// Every live record of the real logs is carved from their files, with their chunks' templates.
TEST(CarveTest, CarvesEveryLiveRecordOfTheRealLogs) {
  const auto folder = evtx_test::SamplesDir();
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) GTEST_SKIP() << "no real logs in " << folder;
  std::size_t logs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".evtx") continue;
    auto log = evtkit::win32::OpenEvtxLogFile(entry.path());
    if (!log) continue;
    const Bytes bytes = evtx_test::ReadAll(entry.path());
    const auto result = carve::CarveBytes(bytes);
    // Read as a file in small windows, the same.
    const BytesFile file(bytes);
    carve::CarveOptions windows;
    windows.blockSize = 4096;
    ExpectSameResult(result, carve::CarveFile(file, windows), entry.path().filename().string());
    std::size_t missing = 0;
    for (const auto& live : LiveRecords(*log)) {
      const bool found = std::any_of(result.report.records.begin(), result.report.records.end(),
                                     [&](const RecoveredRecord& carved) { return SameRecord(carved.record, live); });
      if (!found && ++missing <= 3) ADD_FAILURE() << entry.path().filename() << ": record " << live.recordNumber << " not carved";
    }
    EXPECT_EQ(missing, 0u) << entry.path().filename();
    EXPECT_GE(result.report.records.size(), log->RecordCount()) << entry.path().filename();
    ++logs;
  }
  EXPECT_GT(logs, 0u);
}

}  // namespace
