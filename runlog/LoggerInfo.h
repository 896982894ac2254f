#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// The record in which one run of the generator reports itself. It is written
// as the run log (LoggerInfoFile.h), read back by the front end, copied into
// the run history and sent as usage telemetry. Texts are wide strings;
// measures are doubles in millimetre units (lengths mm, areas mm², volumes
// mm³). The record has no lock: writers serialise their changes themselves.
namespace Vorpex {

// Markers of a bounding box that was never set: every Min is the largest
// finite double, every Max the smallest positive normal double (not the most
// negative double). The run log leaves out a box that still holds all six.
inline constexpr double kEmptyBoxMin = std::numeric_limits<double>::max();
inline constexpr double kEmptyBoxMax = std::numeric_limits<double>::min();

inline constexpr const wchar_t* kInitialApplicationVersion = L"X.X.X.X";
inline constexpr const wchar_t* kInitialOperationInfo = L"Operation Uninitialised";

struct LogVersionInfo {
  uint32_t LogFileVersion = 0;  // of a log that was read; the writer always writes 3
  std::wstring ApplicationVersion = kInitialApplicationVersion;  // "7.3.0.176"
  bool operator==(const LogVersionInfo&) const = default;
};

struct LogSystemInfo {
  std::wstring OperatingSystem;
  std::wstring Processor;
  uint64_t Ram = 0;  // physical memory in MiB, rounded down
  uint32_t NumPhysicalCores = 0;
  uint32_t NumLogicalCores = 0;
  bool operator==(const LogSystemInfo&) const = default;
};

struct LogGeneralInfo {
  std::wstring StartTime;     // local time "YYYY-MM-DDThh:mm:ss"
  uint32_t NumCoresLimit = 0;  // 0 when no limit was applied
  bool operator==(const LogGeneralInfo&) const = default;
};

struct LogProperties {
  double Volume = 0;         // mm³
  double SurfaceArea = 0;    // mm²
  double ContourLength = 0;  // mm
  uint64_t NumberOfShells = 0;
  uint64_t NumberOfTriangles = 0;
  bool operator==(const LogProperties&) const = default;
};

// Bounding box in mm; starts at the empty-box markers.
struct LogDimensions {
  double MinX = kEmptyBoxMin;
  double MaxX = kEmptyBoxMax;
  double MinY = kEmptyBoxMin;
  double MaxY = kEmptyBoxMax;
  double MinZ = kEmptyBoxMin;
  double MaxZ = kEmptyBoxMax;
  // True while all six values are still the markers.
  bool IsEmpty() const;
  bool operator==(const LogDimensions&) const = default;
};

struct LogPartInfo {
  std::wstring InputFileName;
  std::wstring ParameterFileName;
  std::wstring NoSupportVolumeInputFileName;  // empty when the part has no such zone
  bool PointCalculationsReused = false;       // the points came from a point cache
  LogProperties Properties;
  LogDimensions Dimensions;
  bool operator==(const LogPartInfo&) const = default;
};

struct LogNormalConnections {
  uint64_t NUGr2P = 0;
  uint64_t NUF2P = 0;
  uint64_t NUGu2P = 0;
  uint64_t NDGu2P = 0;
  uint64_t NP2P = 0;
  bool operator==(const LogNormalConnections&) const = default;
};

// The reinforcement groups have no NDGu2P.
struct LogReinforcementConnections {
  uint64_t NUGr2P = 0;
  uint64_t NUF2P = 0;
  uint64_t NUGu2P = 0;
  uint64_t NP2P = 0;
  bool operator==(const LogReinforcementConnections&) const = default;
};

struct LogConnectionCounts {
  LogNormalConnections NormalConnections;
  LogReinforcementConnections BalancingReinforcementConnections;
  LogReinforcementConnections SuctionReinforcementConnections;
  bool operator==(const LogConnectionCounts&) const = default;
};

struct LogSupportInfo {
  std::vector<std::wstring> OutputFileName;  // one per written support file
  LogProperties Properties;
  LogDimensions Dimensions;
  LogConnectionCounts Connections;
  bool operator==(const LogSupportInfo&) const = default;
};

struct LogPlatformInfo {
  std::vector<LogPartInfo> Parts;  // in the job's part order
  LogSupportInfo Support;
  bool operator==(const LogPlatformInfo&) const = default;
};

struct LogStatusInfo {
  bool Finished = false;
  std::wstring OperationInfo = kInitialOperationInfo;  // one-line verdict of the run
  uint64_t Progress = 0;                               // percent, 0 to 100
  uint64_t ElapsedTime = 0;                            // ms since the operation started
  bool operator==(const LogStatusInfo&) const = default;
};

// One warning or error: the message and the detail lines shown under it.
struct LogMessage {
  std::wstring Description;
  std::vector<std::wstring> SubInfo;
  bool operator==(const LogMessage&) const = default;
};

struct LogInternalInfo {
  bool Enabled = false;  // the block is written only when set
  std::wstring ApplicationPath;
  std::wstring CMDLine;
  std::wstring ConfigFile;
  std::wstring TimeInfo;
  bool Multithreading = false;
  bool operator==(const LogInternalInfo&) const = default;
};

// Plain, copyable; members in this order.
struct VyrVorpexLoggerInfo {
  LogVersionInfo Version;
  LogSystemInfo System;
  LogGeneralInfo General;
  LogPlatformInfo Platform;
  LogStatusInfo Status;
  std::vector<LogMessage> Warnings;  // in the order added
  std::vector<LogMessage> Errors;    // in the order added
  LogInternalInfo InternalInfo;

  // Every block back to its initial value.
  void Reset();
  bool operator==(const VyrVorpexLoggerInfo&) const = default;
};

}  // namespace Vorpex
