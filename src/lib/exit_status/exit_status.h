// How the end of a process is written in logs and status texts.
#pragma once

#include <cstdint>
#include <string>

namespace wrenfold::exit_status {

// "exit code: N" with N in decimal; when the top bit of the 32-bit code is
// set (Windows status codes such as 0xc0000005), N is lowercase hex with
// the prefix 0x.
std::string exit_status_text(std::uint32_t code);

// "signal: N" for a process ended by signal N.
std::string signal_status_text(int signal);

}  // namespace wrenfold::exit_status
