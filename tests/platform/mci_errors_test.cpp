// Every code the layer and the driver library return has its own text,
// cut to the caller's length.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/media.h"
#include "platform/mmio.h"

TEST(MciErrors, EveryCodeHasItsOwnText) {
    const ULONG codes[] = {
        // the driver library's results
        0, 5005, 5019, 5020, 5065, 5075, 5076, 5077, 5133,
        // the layer's own
        MCIERR_INVALID_DEVICE_ID, MCIERR_UNRECOGNIZED_KEYWORD, MCIERR_HARDWARE, MCIERR_INVALID_DEVICE_NAME,
        MCIERR_OUT_OF_MEMORY, MCIERR_DEVICE_OPEN, MCIERR_CANNOT_LOAD_DRIVER, MCIERR_MISSING_COMMAND_STRING,
        MCIERR_MISSING_STRING_ARGUMENT, MCIERR_BAD_INTEGER, MCIERR_MISSING_DEVICE_NAME, MCIERR_MISSING_PARAMETER,
        MCIERR_INVALID_BUFFER, MCIERR_DUPLICATE_ALIAS, MCIERR_INVALID_CALLBACK_HANDLE, MCIERR_UNSUPPORTED_FLAG,
        MMIOERR_INVALID_HANDLE, MMIOERR_INVALID_PARAMETER, MMIOERR_OPEN_FAILED, MMIOERR_READ_FAILED,
        MMIOERR_INVALID_PROCEDURE, MMIOERR_ACCESS_DENIED, MMIOERR_NO_HEADER, MMIOERR_INVALID_BUFFER_LENGTH};
    std::set<std::string> texts;
    for (ULONG c : codes) {
        char buf[200] = "";
        EXPECT_EQ(mciGetErrorString(c, buf, sizeof buf), MCIERR_SUCCESS);
        EXPECT_STRNE(buf, "Unknown error.") << c;
        EXPECT_LT(strlen(buf), 80u) << c;  // fits the driver's 80-byte buffer
        EXPECT_TRUE(texts.insert(buf).second) << c << " shares its text";
        // A query's result carries its type in the high word; the text is the low word's.
        char typed[200] = "";
        mciGetErrorString(c | (MCI_INTEGER_RETURNED << 16), typed, sizeof typed);
        EXPECT_STREQ(typed, buf);
    }
    char buf[200];
    mciGetErrorString(0, buf, sizeof buf);
    EXPECT_STREQ(buf, "The command completed successfully.");
    mciGetErrorString(4999, buf, sizeof buf);
    EXPECT_STREQ(buf, "Unknown error.");
}

TEST(MciErrors, TextIsCutToTheLength) {
    char buf[16];
    memset(buf, 'x', sizeof buf);
    mciGetErrorString(0, buf, 8);
    EXPECT_STREQ(buf, "The com");
    EXPECT_EQ(buf[8], 'x');
    mciGetErrorString(0, buf, 1);
    EXPECT_STREQ(buf, "");
    buf[0] = 'y';
    mciGetErrorString(0, buf, 0);
    EXPECT_EQ(buf[0], 'y');
    EXPECT_EQ(mciGetErrorString(0, nullptr, 80), MCIERR_SUCCESS);
}
