// The workbook writer as opened on first use.
#include <gtest/gtest.h>

#include "excel/xlsx_writer_library.h"

namespace ondrask::excel {
namespace {

TEST(XlsxWriterLibrary, TheInstalledOneLoads) {
  auto library = xlsx_writer_library();
  ASSERT_TRUE(library) << library.error();
}

// The export reaches into the writer's cells as the header lays them out: a library of another
// version may lay them out otherwise, and is refused before any of it is called.
TEST(XlsxWriterLibrary, AnotherVersionIsRefused) {
  platform::LibraryOnFirstUse<XlsxWriterLibrary> other(OTHER_XLSXWRITER, take_xlsx_writer_functions);
  auto refused = other.get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::string(OTHER_XLSXWRITER) + " is version 0.9.9; the export needs version " +
                                 LXW_VERSION);
}

}  // namespace
}  // namespace ondrask::excel
