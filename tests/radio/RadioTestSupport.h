// Shared pieces of the radio tests: a COM number of the test's own mapped to a simulator's
// pseudo-terminal, and tiny SFL files written on the spot.
#pragma once

#include <QTemporaryDir>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/radiosim/RadioSim.h"

namespace radiotest {

// A COM number that no other test of this process uses, and its mapping.
int FreshComNumber();
void MapComPort(int number, const std::string& devicePath);
void UnmapComPort(int number);

// A started simulator whose line is COM<number>.
struct SimulatedRadio {
    std::unique_ptr<radiosim::RadioSim> sim;
    int comNumber = 0;
};
// Starts a simulator with options and maps it to comNumber (a fresh number when 0).
SimulatedRadio StartRadio(radiosim::Options options, int comNumber = 0);

// Plain SFL text: a preamble, the S0 marker, S2 records of the given bytes at their addresses
// (32 bytes a record, in map order), and an S8 end record.
std::string PlainSfl(const std::map<std::uint32_t, std::vector<std::uint8_t>>& data);
// Bytes 0..n-1 of a pattern that differs from block to block.
std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed = 0x5A);

// Writes text to name inside dir and returns the file's full path.
std::string WriteFile(const QTemporaryDir& dir, const std::string& name, const std::string& text);

// Requests that arrived at the simulator, first bytes only, in order.
std::vector<std::uint8_t> CommandBytes(const radiosim::RadioSim& sim);
std::size_t CountCommand(const radiosim::RadioSim& sim, std::uint8_t command);
// The simulator's log, a line an exchange, for a failure's message.
std::string LogText(const radiosim::RadioSim& sim);

}  // namespace radiotest
