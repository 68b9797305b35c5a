// The vendor backend: loading the maker's library at run time, reporting a
// missing library or function, and never wrapping a number onto another
// block. A small stand-in library built by the tests plays the maker's part.

#include "reader/VendorLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#ifdef KQ_WITH_PCSC
#include "reader/PcscReader.h"
#endif
#include "reader/ReaderFactory.h"
#include "reader/SimReader.h"
#include "support/Environment.h"
#include "support/TestSupport.h"

namespace kq {
namespace {

// Every call reaches the stand-in library, which records it.
class VendorLibraryTest : public ::testing::Test {
 protected:
  // The constructor points FAKE_DCRF32_LOG at a file in this fixture's temporary directory before
  // the test body runs, so the loaded library records each call it receives there, one line per
  // call as the expected texts show. The destructor unsets it so no later test logs into a
  // directory that has been removed.
  VendorLibraryTest() { kq::test::SetEnv("FAKE_DCRF32_LOG", calls_file_.c_str()); }
  ~VendorLibraryTest() override { kq::test::UnsetEnv("FAKE_DCRF32_LOG"); }

  // Reads the recorded calls and deletes the file, so each TakeCalls returns only the calls made
  // since the previous one.
  std::string TakeCalls() {
    const std::string calls = test::ReadFile(calls_file_);
    std::remove(calls_file_.c_str());
    return calls;
  }

  // dir_ must stay declared before calls_file_: members are initialized in declaration order, and
  // calls_file_'s initializer calls dir_.File.
  test::TempDir dir_;
  const std::string calls_file_ = dir_.File("calls.txt");
};

// Each wrapper must pass its arguments through unchanged and return the library's own result. The
// handle 7 returned by dc_init is then threaded into every later call, as the log shows.
TEST_F(VendorLibraryTest, CallsReachTheLoadedLibrary) {
  VendorLibrary library(FAKE_DCRF32_PATH);
  const int32_t handle = library.dc_init(0, 115200);
  EXPECT_EQ(handle, 7);
  uint32_t serial = 0;
  char data[33] = {};
  unsigned char bytes[16] = {};
  EXPECT_EQ(library.dc_load_key_hex(handle, 0, 4, "FFFFFFFFFFFF"), 0);
  EXPECT_EQ(library.dc_card(handle, 1, &serial), 0);
  EXPECT_EQ(serial, 0xD4C3B2A1u);
  EXPECT_EQ(library.dc_authentication(handle, 0, 4), 0);
  EXPECT_EQ(library.dc_write_hex(handle, 16, "38303031000000000000000000000000"), 0);
  EXPECT_EQ(library.dc_read_hex(handle, 16, data), 0);
  EXPECT_STREQ(data, "38303031000000000000000000000000");
  // a_hex turns the 32 hex digits read back into 16 bytes in the buffer. The log line records the
  // source text and length but not the output pointer.
  EXPECT_EQ(library.a_hex(data, bytes, 32), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 5), std::string("8001\0", 5));
  EXPECT_EQ(library.dc_beep(handle, 10), 0);
  EXPECT_EQ(library.dc_reset(handle, 10), 0);
  EXPECT_EQ(library.dc_exit(handle), 0);
  // Comparing the whole log in order proves no wrapper call was skipped, repeated or reordered on
  // its way to the library.
  EXPECT_EQ(TakeCalls(),
            "dc_init(0,115200)\n"
            "dc_load_key_hex(7,0,4,FFFFFFFFFFFF)\n"
            "dc_card(7,1)\n"
            "dc_authentication(7,0,4)\n"
            "dc_write_hex(7,16,38303031000000000000000000000000)\n"
            "dc_read_hex(7,16)\n"
            "a_hex(38303031000000000000000000000000,32)\n"
            "dc_beep(7,10)\n"
            "dc_reset(7,10)\n"
            "dc_exit(7)\n");
}

// Truncating to a byte would turn 260 into 4, the very block used above, and 65536 into 0, while
// -1 would become 255. Each of these values must instead be refused.
TEST_F(VendorLibraryTest, NumbersOutsideTheLibrarysRangeNeverReachIt) {
  VendorLibrary library(FAKE_DCRF32_PATH);
  const int32_t handle = library.dc_init(0, 115200);
  // Discards the dc_init line so the final check sees only what the loop sent.
  TakeCalls();
  char data[33] = {};
  for (int number : {-1, 256, 260, 1 << 16}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(library.dc_load_key_hex(handle, 0, number, "FFFFFFFFFFFF"),
              VendorLibrary::kBadArgument);
    EXPECT_EQ(library.dc_authentication(handle, 0, number), VendorLibrary::kBadArgument);
    EXPECT_EQ(library.dc_read_hex(handle, number, data), VendorLibrary::kBadArgument);
    EXPECT_EQ(library.dc_write_hex(handle, number, "38303031000000000000000000000000"),
              VendorLibrary::kBadArgument);
  }
  // An empty log proves each kBadArgument came from the wrapper itself, before any call into the
  // library.
  EXPECT_EQ(TakeCalls(), "");
  library.dc_exit(handle);
}

// One case uses a path that cannot be loaded. The other uses a library that loads but, as the
// expected message shows, lacks dc_beep. Either way, every wrapper must return kNotLoaded instead
// of calling anything.
TEST_F(VendorLibraryTest, MissingLibraryOrFunctionFailsTheOpenAndSaysWhichOnce) {
  struct Case {
    std::string path;
    std::string named;  // what standard error must name
  };
  for (const Case& c : {Case{"/nonexistent/libdcrf32.so", "/nonexistent/libdcrf32.so"},
                        Case{FAKE_DCRF32_PARTIAL_PATH, "dc_beep"}}) {
    SCOPED_TRACE(c.path);
    VendorLibrary library(c.path);
    // Capture starts before the first dc_init, so it holds everything the failed load prints.
    testing::internal::CaptureStderr();
    // dc_init is called twice, and every other wrapper after it, so that the single-line check
    // below proves the failure is reported once rather than on each call.
    EXPECT_EQ(library.dc_init(0, 115200), -1);
    EXPECT_EQ(library.dc_init(0, 115200), -1);
    uint32_t serial = 0;
    char data[33] = {};
    unsigned char bytes[16] = {};
    EXPECT_EQ(library.dc_exit(1), VendorLibrary::kNotLoaded);
    EXPECT_EQ(library.dc_reset(1, 10), VendorLibrary::kNotLoaded);
    EXPECT_EQ(library.dc_beep(1, 10), VendorLibrary::kNotLoaded);
    EXPECT_EQ(library.dc_load_key_hex(1, 0, 4, "FFFFFFFFFFFF"), VendorLibrary::kNotLoaded);
    EXPECT_EQ(library.dc_card(1, 1, &serial), VendorLibrary::kNotLoaded);
    EXPECT_EQ(library.dc_authentication(1, 0, 4), VendorLibrary::kNotLoaded);
    EXPECT_EQ(library.dc_read_hex(1, 16, data), VendorLibrary::kNotLoaded);
    EXPECT_EQ(library.dc_write_hex(1, 16, "38303031000000000000000000000000"),
              VendorLibrary::kNotLoaded);
    EXPECT_EQ(library.a_hex("3830", bytes, 4), VendorLibrary::kNotLoaded);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.named), std::string::npos) << err;
    // The only newline being the last character means exactly one line was written, whatever its
    // wording.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "said more than once: " << err;
  }
  // Checked after both cases: the partial library, although loaded, must not have received any
  // call, not even dc_init.
  EXPECT_EQ(TakeCalls(), "") << "the partial library was called";
}

// Kind names are matched exactly. Other casings, the empty kind and "dcrf32" are rejected, and so
// is "pcsc" when PC/SC support is not built in.
TEST(ReaderFactoryTest, KindsOfBackend) {
  EXPECT_NE(dynamic_cast<VendorLibrary*>(MakeReaderLibrary({"vendor", "", ""}).get()), nullptr);
  // The maker's library under the name it has on each system.
#ifdef _WIN32
  const char* const default_library = "DCRF32.dll";
#else
  const char* const default_library = "libdcrf32.so";
#endif
  // With the other fields empty, the vendor backend uses the platform's default library file name.
  EXPECT_EQ(dynamic_cast<VendorLibrary&>(*MakeReaderLibrary({"vendor", "", ""})).library_path(),
            default_library);
  const auto sim = MakeReaderLibrary({"sim", "", "/tmp/card.mfd"});
  ASSERT_NE(dynamic_cast<SimReader*>(sim.get()), nullptr);
  EXPECT_EQ(dynamic_cast<SimReader&>(*sim).card_path(), "/tmp/card.mfd");
#ifdef KQ_WITH_PCSC
  const auto pcsc = MakeReaderLibrary({"pcsc", "", "", "Virtual PCD"});
  ASSERT_NE(dynamic_cast<PcscReader*>(pcsc.get()), nullptr);
  EXPECT_EQ(dynamic_cast<PcscReader&>(*pcsc).name_filter(), "Virtual PCD");
  const std::initializer_list<const char*> unknown = {"Sim", "", "dcrf32", "PCSC"};
#else
  const std::initializer_list<const char*> unknown = {"pcsc", "Sim", "", "dcrf32"};
#endif
  for (const char* kind : unknown) {
    try {
      MakeReaderLibrary({kind, "", ""});
      ADD_FAILURE() << "accepted " << kind;
    } catch (const std::invalid_argument& error) {
      // The message must contain the rejected kind. For the empty kind, find("") returns 0, so
      // that check always passes.
      EXPECT_NE(std::string(error.what()).find(kind), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace kq
