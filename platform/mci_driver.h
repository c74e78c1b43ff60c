// Sequencer devices: each is served by the driver library's one entry.
// The library comes from a trusted setting only (LARKSPIN_MCI_DRIVER, else
// the library built or installed beside the program), is loaded once and
// never unloaded, since its threads may outlive any one device.
#pragma once
#include <cstdint>
#include <string>

#include "platform/media.h"

// Device ids of every kind come from here, so kinds never share an id.
// An id stays taken until it is given back; 0 when all 65,535 are taken.
uint16_t mci_new_device_id(void);
void mci_free_device_id(uint16_t id);

ULONG mci_driver_open(MCI_OPEN_PARMS *p, ULONG flags, uint16_t user);
// False when id is not a sequencer device; else *result is its answer.
bool mci_driver_command(uint16_t id, uint16_t message, ULONG flags, void *params, uint16_t user, ULONG *result);
bool mci_is_sequencer(uint16_t id);

// The library file the setting chooses ("" when none can be found).
std::string mci_driver_path(void);
