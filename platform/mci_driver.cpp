// Loading the driver library and routing sequencer commands to its entry.
#include "platform/mci_driver.h"

#include <bitset>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#ifndef LARKSPIN_LIBDIR_FROM_BINDIR
#define LARKSPIN_LIBDIR_FROM_BINDIR "../lib"
#endif

namespace {
constexpr const char *DRIVER_FILE = "liblarkspin.so";

// What a later command needs to reach its device: the entry to call and the instance pointer the
// driver gave back at open.
struct Sequencer {
    MciDriverEntry entry;
    void *instance;
};

std::mutex lock;
std::map<uint16_t, Sequencer> sequencers;
MciDriverEntry loaded_entry = nullptr;  // under lock; set once

bool is_file(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string program_dir() {
    char buf[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the count it returns.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    std::string path(buf, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/'));
}

MciDriverEntry load_entry() {
    // The lock is held through the loading so that two first opens cannot both load the library. A
    // failure is not remembered, and the next open tries again.
    std::lock_guard<std::mutex> g(lock);
    if (loaded_entry) return loaded_entry;
    const std::string path = mci_driver_path();
    if (path.empty()) return nullptr;
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    auto entry = reinterpret_cast<MciDriverEntry>(dlsym(lib, "mciDriverEntry"));
    if (!entry) {
        dlclose(lib);  // nothing of it ran
        return nullptr;
    }
    loaded_entry = entry;
    return entry;
}
}  // namespace

namespace {
std::mutex ids_lock;
std::bitset<65536> ids_taken;  // id 0 is never handed out
size_t ids_in_use = 0;
uint16_t last_id = 0;
}  // namespace

// The counter goes round, so after 65,535 opens it passes ids still open.
uint16_t mci_new_device_id(void) {
    std::lock_guard<std::mutex> g(ids_lock);
    // Without this test the search below would never end once every id is taken.
    if (ids_in_use == 65535) return 0;
    // The 16-bit counter wraps from 65535 to 0; 0 is skipped and the search goes on at 1.
    do ++last_id;
    while (last_id == 0 || ids_taken[last_id]);
    ids_taken[last_id] = true;
    ids_in_use++;
    return last_id;
}

void mci_free_device_id(uint16_t id) {
    std::lock_guard<std::mutex> g(ids_lock);
    // Freeing an id that is not taken changes nothing, so the count cannot be lowered twice for
    // one id.
    if (id == 0 || !ids_taken[id]) return;
    ids_taken[id] = false;
    ids_in_use--;
}

std::string mci_driver_path(void) {
    const char *setting = getenv("LARKSPIN_MCI_DRIVER");
    if (setting && *setting) return setting;
    const std::string dir = program_dir();
    if (dir.empty()) return "";
    // For a program in /opt/bin and the default setting, this tries /opt/bin/liblarkspin.so and
    // then /opt/bin/../lib/liblarkspin.so.
    for (const std::string &p : {dir + "/" + DRIVER_FILE, dir + "/" LARKSPIN_LIBDIR_FROM_BINDIR "/" + DRIVER_FILE})
        if (is_file(p)) return p;
    return "";
}

ULONG mci_driver_open(MCI_OPEN_PARMS *p, ULONG flags, uint16_t user) {
    MciDriverEntry entry = load_entry();
    if (!entry) return MCIERR_CANNOT_LOAD_DRIVER;
    MMDRV_OPEN_PARMS drv{};
    drv.hwndCallback = p->hwndCallback;
    drv.usDeviceID = mci_new_device_id();
    if (drv.usDeviceID == 0) return MCIERR_OUT_OF_MEMORY;
    drv.usDeviceType = static_cast<uint16_t>(MCI_DEVTYPE_SEQUENCER);
    if (flags & (MCI_OPEN_ELEMENT | MCI_OPEN_MMIO)) drv.pszElementName = p->pszElementName;
    const ULONG rc = entry(nullptr, MCI_OPEN, flags, &drv, user);
    // Only the low 16 bits hold the error code. A refused open gives its id back, so failures do
    // not use up the ids.
    if (rc & 0xFFFF) {
        mci_free_device_id(drv.usDeviceID);
        return rc;
    }
    {
        std::lock_guard<std::mutex> g(lock);
        sequencers[drv.usDeviceID] = {entry, drv.pInstance};
    }
    p->usDeviceID = drv.usDeviceID;
    return rc;
}

bool mci_driver_command(uint16_t id, uint16_t message, ULONG flags, void *params, uint16_t user, ULONG *result) {
    Sequencer s;
    {
        // The record is copied so that the lock is free during the driver call; a slow command
        // then does not block those for other devices.
        std::lock_guard<std::mutex> g(lock);
        auto it = sequencers.find(id);
        if (it == sequencers.end()) return false;
        s = it->second;
    }
    *result = s.entry(s.instance, message, flags, params, user);
    // A close that fails leaves the device registered, so it can be tried again.
    if (message == MCI_CLOSE && (*result & 0xFFFF) == 0) {
        {
            std::lock_guard<std::mutex> g(lock);
            sequencers.erase(id);
        }
        // The id is freed last: freed earlier, it could go to a new device whose record the erase
        // above would then remove.
        mci_free_device_id(id);
    }
    return true;
}

bool mci_is_sequencer(uint16_t id) {
    std::lock_guard<std::mutex> g(lock);
    return sequencers.count(id) != 0;
}
