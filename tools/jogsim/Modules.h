// The modules of the simulated camera pipeline: their module IDs, log tags and the short keys
// by which --hang names them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace JogSim {

enum class Role {
  Device,          // camera-device layer: accepts app requests, returns results
  PipelineModel,   // turns an app request into a pipeline frame, drops some
  P1Node,          // hardware node of the sensor front end
  P2StreamNode,    // hardware node that hands streaming frames to the streaming pipe
  P2CaptureNode,   // hardware node that hands capture frames to the capture pipe
  StreamPipe,      // processing pipe of the streaming path
  CapturePipe,     // processing pipe of the capture path: multi-frame captures
  StreamFeatureA,  // first streaming feature node
  StreamFeatureB,  // second streaming feature node, returns the result
  CaptureFeature,  // capture feature node, returns the result
};
constexpr size_t kRoleCount = 10;

struct ModuleInfo {
  Role role;
  uint32_t id;
  const char* key;     // what --hang accepts besides the ID and the display name
  const char* tag;     // Android log tag of the module's lines
  const char* thread;  // thread name (at most 15 characters)
  const char* what;
};

inline constexpr ModuleInfo kModules[kRoleCount] = {
    {Role::Device, 0x187001, "device", "CamDevice", "sim.device", "camera-device layer"},
    {Role::PipelineModel, 0x207001, "pipeline", "PipeModel", "sim.pipeline", "pipeline model"},
    {Role::P1Node, 0x401001, "p1", "P1Node", "sim.p1", "hardware node, sensor front end"},
    {Role::P2StreamNode, 0x404001, "p2s", "P2SNode", "sim.p2s", "hardware node, streaming"},
    {Role::P2CaptureNode, 0x402001, "p2c", "P2CNode", "sim.p2c", "hardware node, capture"},
    {Role::StreamPipe, 0x804001, "spipe", "StreamPipe", "sim.spipe", "processing pipe, streaming"},
    {Role::CapturePipe, 0x802001, "cpipe", "CapPipe", "sim.cpipe", "processing pipe, capture"},
    {Role::StreamFeatureA, 0x1004001, "sfa", "SfnWarp", "sim.sfa", "streaming feature node A"},
    {Role::StreamFeatureB, 0x1004002, "sfb", "SfnNr", "sim.sfb", "streaming feature node B"},
    {Role::CaptureFeature, 0x1002001, "capture", "CapNode", "sim.capture", "capture feature node"},
};

inline const ModuleInfo& moduleInfo(Role role) { return kModules[static_cast<size_t>(role)]; }
inline uint32_t moduleId(Role role) { return moduleInfo(role).id; }

// Finds a module by key, display name (either case-insensitive) or module ID (hexadecimal, with
// or without 0x); null when none matches.
const ModuleInfo* findModule(const char* text);

}  // namespace JogSim
