#pragma once

#include <QString>

#include "gateway/board_record.h"

namespace kym::gateway {

// This PC's own IPv4 address for the "Local Computer" destination: of the interfaces that
// are up and not loopback, the one on the board's subnet, else the first. Empty when
// there is none.
QString LocalComputerAddress(const BoardRecord::Address& board_ip,
                             const BoardRecord::Address& board_mask);

}  // namespace kym::gateway
