// Routing of media-control commands: OPEN by device type, later commands by
// device id; a sequencer is served by the driver library's entry with the
// driver-open record and the instance it returned.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/media.h"
#include "platform/mmio.h"
#include "tests/platform/stub_access.h"

namespace {
// The tests send commands through mciSendCommand and then ask the stub driver what reached it, or
// compare its call count before and after to show that nothing did. An OPEN yields a device id in
// the parameter block, and later commands must carry that id until CLOSE ends it. This helper
// opens a sequencer for them and returns the id; a failed open is reported here, but the caller
// still gets whatever id the block holds. The last test needs the ids of earlier devices to be
// freed, since it counts how many can be open at once.
uint16_t open_sequencer(const char *element, ULONG extra_flags = 0, ULONG window = 0) {
    MCI_OPEN_PARMS p{};
    p.hwndCallback = window;
    p.pszDeviceType = MCI_DEVTYPE_SEQUENCER;
    p.pszElementName = element;
    EXPECT_EQ(mciSendCommand(0, MCI_OPEN, MCI_WAIT | MCI_OPEN_TYPE_ID | extra_flags, &p, 5), 0u);
    return p.usDeviceID;
}
}  // namespace

TEST(MciRoute, OpenBuildsTheDriverOpenRecord) {
    const StubDriver &s = stub_driver();
    s.reset();
    const uint16_t id = open_sequencer("song.mid", MCI_OPEN_ELEMENT, 0x1234);
    ASSERT_NE(id, 0);
    // Kept as a copy, because the PLAY below becomes the stub's last call.
    const StubCall c = s.last();
    EXPECT_EQ(c.message, MCI_OPEN);
    EXPECT_EQ(c.instance, nullptr);
    EXPECT_EQ(c.flags, MCI_WAIT | MCI_OPEN_TYPE_ID | MCI_OPEN_ELEMENT);
    EXPECT_EQ(c.user, 5);
    EXPECT_EQ(c.device_id, id);
    EXPECT_EQ(c.device_type, MCI_DEVTYPE_SEQUENCER);
    EXPECT_EQ(c.window, 0x1234u);
    EXPECT_STREQ(c.element, "song.mid");

    // Later commands reach the entry with the driver's instance and the
    // caller's block as it is.
    MCI_PLAY_PARMS play{0x99, 10, 20};
    EXPECT_EQ(mciSendCommand(id, MCI_PLAY, MCI_NOTIFY, &play, 7), 0u);
    const StubCall p = s.last();
    EXPECT_EQ(p.message, MCI_PLAY);
    EXPECT_EQ(p.instance, s.instance());
    EXPECT_EQ(p.flags, MCI_NOTIFY);
    EXPECT_EQ(p.user, 7);
    const auto got = block_of<MCI_PLAY_PARMS>(p);
    EXPECT_EQ(got.hwndCallback, 0x99u);
    EXPECT_EQ(got.ulFrom, 10u);
    EXPECT_EQ(got.ulTo, 20u);

    // The driver's own answers pass through whole: typed result and error.
    MCI_STATUS_PARMS st{0, 0, 2, 0};
    // Success is not zero here: the high word carries the result type and the low word the error
    // code, which is 0.
    EXPECT_EQ(mciSendCommand(id, MCI_STATUS, MCI_STATUS_ITEM, &st, 0), MCI_INTEGER_RETURNED << 16);
    EXPECT_EQ(st.ulReturn, 1234u);
    EXPECT_EQ(mciSendCommand(id, 99, 0, nullptr, 0), MCIERR_UNRECOGNIZED_COMMAND);

    MCI_GENERIC_PARMS g{0};
    EXPECT_EQ(mciSendCommand(id, MCI_CLOSE, MCI_WAIT, &g, 0), 0u);
    // Counted after the close, so an unchanged count shows that the PLAY was turned away before it
    // reached the driver.
    const size_t n = s.count();
    EXPECT_EQ(mciSendCommand(id, MCI_PLAY, 0, &play, 0), MCIERR_INVALID_DEVICE_ID);  // closed
    EXPECT_EQ(s.count(), n);
}

TEST(MciRoute, OpenByNameWithoutElementOrWithAHandle) {
    const StubDriver &s = stub_driver();
    MCI_OPEN_PARMS p{};
    // The field holds either a type number or a pointer to a name, and MCI_OPEN_TYPE_ID tells
    // which. Without the flag it is taken as a name.
    p.pszDeviceType = reinterpret_cast<uintptr_t>("Sequencer");
    ASSERT_EQ(mciSendCommand(0, MCI_OPEN, MCI_WAIT, &p, 0), 0u);
    EXPECT_EQ(s.last().device_id, p.usDeviceID);
    EXPECT_EQ(s.last().element_value, 0u);  // no element
    MCI_GENERIC_PARMS g{0};
    mciSendCommand(p.usDeviceID, MCI_CLOSE, 0, &g, 0);

    // With MCI_OPEN_MMIO the element field carries a handle instead of a file name. The number
    // points to no string, so it has to be passed on as it is.
    const HMMIO fake = 4242;
    const uint16_t id =
        open_sequencer(reinterpret_cast<const char *>(static_cast<uintptr_t>(fake)), MCI_OPEN_MMIO);
    EXPECT_EQ(s.last().element_value, fake);
    mciSendCommand(id, MCI_CLOSE, 0, &g, 0);
}

TEST(MciRoute, OpenErrors) {
    const StubDriver &s = stub_driver();
    MCI_OPEN_PARMS p{};
    // A number with the flag, an unknown name without it and no name at all must end in the same
    // error.
    p.pszDeviceType = 77;
    EXPECT_EQ(mciSendCommand(0, MCI_OPEN, MCI_OPEN_TYPE_ID, &p, 0), MCIERR_INVALID_DEVICE_NAME);
    p.pszDeviceType = reinterpret_cast<uintptr_t>("videodisc");
    EXPECT_EQ(mciSendCommand(0, MCI_OPEN, 0, &p, 0), MCIERR_INVALID_DEVICE_NAME);
    p.pszDeviceType = 0;
    EXPECT_EQ(mciSendCommand(0, MCI_OPEN, 0, &p, 0), MCIERR_INVALID_DEVICE_NAME);
    EXPECT_EQ(mciSendCommand(0, MCI_OPEN, 0, nullptr, 0), MCIERR_MISSING_PARAMETER);

    // A failed OPEN leaves no device behind.
    p.pszDeviceType = MCI_DEVTYPE_SEQUENCER;
    p.pszElementName = "missing.mid";
    // Cleared first, so the check after the call shows that a failed open hands out no id.
    p.usDeviceID = 0;
    EXPECT_EQ(mciSendCommand(0, MCI_OPEN, MCI_OPEN_TYPE_ID | MCI_OPEN_ELEMENT, &p, 0), MCIERR_FILE_NOT_FOUND);
    EXPECT_EQ(p.usDeviceID, 0);
    // The driver was given an id during the failed open although the caller never got one. That id
    // must be dead too, and a command sent to it must not reach the driver.
    const uint16_t tried = s.last().device_id;
    MCI_GENERIC_PARMS g{0};
    const size_t n = s.count();
    EXPECT_EQ(mciSendCommand(tried, MCI_STOP, 0, &g, 0), MCIERR_INVALID_DEVICE_ID);
    EXPECT_EQ(s.count(), n);
}

TEST(MciRoute, AmpMixerAndSequencerIdsNeverMeet) {
    stub_driver();
    MCI_AMP_OPEN_PARMS amp{};
    amp.pszDeviceType = MCI_DEVTYPE_AUDIO_AMPMIX;
    amp.pszElementName = "null";
    ASSERT_EQ(mciSendCommand(0, MCI_OPEN, MCI_WAIT | MCI_OPEN_TYPE_ID, &amp, 0), 0u);
    const uint16_t seq = open_sequencer(nullptr);
    // Both kinds of device draw on one range of ids, since a later command is routed by its id
    // alone.
    EXPECT_NE(amp.usDeviceID, seq);
    // The amp-mixer answers its own STATUS; the stub never sees it.
    const size_t n = stub_driver().count();
    MCI_STATUS_PARMS st{0, 0, MCI_STATUS_MODE, 0};
    EXPECT_EQ(mciSendCommand(amp.usDeviceID, MCI_STATUS, MCI_STATUS_ITEM, &st, 0), 0u);
    EXPECT_EQ(st.ulReturn, MCI_MODE_STOP);
    EXPECT_EQ(stub_driver().count(), n);
    EXPECT_EQ(mciSendCommand(amp.usDeviceID, MCI_CLOSE, MCI_WAIT, nullptr, 0), 0u);
    MCI_GENERIC_PARMS g{0};
    EXPECT_EQ(mciSendCommand(seq, MCI_CLOSE, MCI_WAIT, &g, 0), 0u);
}

TEST(MciRoute, IdsStillOpenAreSkippedWhenTheCounterGoesRound) {
    stub_driver();
    // The id is written even when the open fails, so the returned code has to be looked at first.
    auto open_amp = [](uint16_t *id) {
        MCI_AMP_OPEN_PARMS amp{};
        amp.pszDeviceType = MCI_DEVTYPE_AUDIO_AMPMIX;
        amp.pszElementName = "null";
        const ULONG rc = mciSendCommand(0, MCI_OPEN, MCI_WAIT | MCI_OPEN_TYPE_ID, &amp, 0);
        *id = amp.usDeviceID;
        return rc;
    };
    // One device of each kind stays open throughout, so the search for a free id has to step over
    // both.
    const uint16_t seq = open_sequencer(nullptr);
    uint16_t kept = 0;
    ASSERT_EQ(open_amp(&kept), 0u);
    // Twice round the 16-bit counter, one device open at a time besides
    // the two kept.
    for (int i = 0; i < 2 * 65536; i++) {
        uint16_t id = 0;
        ASSERT_EQ(open_amp(&id), 0u);
        // 0 must not be handed out, as it stands for no device.
        ASSERT_TRUE(id != 0 && id != kept && id != seq) << "id " << id << " handed out twice";
        ASSERT_EQ(mciSendCommand(id, MCI_CLOSE, MCI_WAIT, nullptr, 0), 0u);
    }
    // With every id taken an open is refused, and a freed id serves again.
    std::vector<uint16_t> held;
    uint16_t id = 0;
    ULONG rc;
    while ((rc = open_amp(&id)) == 0 && held.size() < 70000) held.push_back(id);
    // The loop's cap of 70000 is more than a 16-bit id can number, so if no open were refused the
    // loop would still end, with 0 in rc, and fail here.
    EXPECT_EQ(rc, MCIERR_OUT_OF_MEMORY);
    // Of the 65535 ids other than 0 two are kept, which leaves at most 65533.
    EXPECT_GT(held.size(), 65000u);
    // One flag for each 16-bit value, so no id can index past the end.
    std::vector<bool> seen(65536);
    for (uint16_t h : held) {
        EXPECT_FALSE(seen[h] || h == kept || h == seq) << h;
        seen[h] = true;
    }
    // Only this one id is free now, so the next open has to find exactly it.
    ASSERT_EQ(mciSendCommand(held.back(), MCI_CLOSE, MCI_WAIT, nullptr, 0), 0u);
    EXPECT_EQ(open_amp(&id), 0u);
    EXPECT_EQ(id, held.back());
    // The last id in the list was closed and opened again under the same number, so the list still
    // names every device to close.
    for (uint16_t h : held) mciSendCommand(h, MCI_CLOSE, MCI_WAIT, nullptr, 0);
    EXPECT_EQ(mciSendCommand(kept, MCI_CLOSE, MCI_WAIT, nullptr, 0), 0u);
    MCI_GENERIC_PARMS g{0};
    EXPECT_EQ(mciSendCommand(seq, MCI_CLOSE, MCI_WAIT, &g, 0), 0u);
}
