// The recording interface of the tests (see common/message_log.h).
#pragma once
#include "common/message_log.h"
