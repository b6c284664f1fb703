// The constant module and request-type tables and the cached lookup in front of them.
#include "jog/JogTable.h"

namespace Optik {
namespace Utils {
namespace Jog {

// Sorted by ID, ascending and unique: the lookup searches it by halves.
constexpr JogTable::ModuleEntry JogTable::kModules[kModuleCount] = {
    // HAL server processes, the camera-device layer and its vendor features.
    {0x101001, "HalSensorList"},
    {0x101002, "HalSensor"},
    {0x101003, "Hal3A"},
    {0x107001, "CamProvider"},
    {0x107002, "CamServer"},
    {0x180001, "VndTagProvider"},
    {0x180002, "VndMetadata"},
    {0x180004, "VndStreamConfig"},
    {0x180005, "VndFeatureControl"},
    {0x187001, "CamDevice"},
    {0x187002, "CamDeviceSession"},
    // Pipeline model and pipeline policy.
    {0x202001, "CapturePolicy"},
    {0x202002, "CaptureStreamPolicy"},
    {0x207001, "PipelineModel"},
    {0x207002, "PipelineModelSession"},
    {0x207003, "PipelineSettingPolicy"},
    {0x207004, "PipelineStreamPolicy"},
    {0x207005, "PipelineConfigPolicy"},
    {0x207006, "PipelineFrameBuilder"},
    {0x207008, "PipelineContext"},
    {0x207009, "PipelineBufferPool"},
    {0x20700a, "PipelineNodeManager"},
    {0x20700b, "PipelineResultManager"},
    {0x20700c, "PipelineZslControl"},
    // Pipeline hardware nodes.
    {0x401000, "P1Node"},
    {0x401001, "P1Driver"},
    {0x401002, "P1Metadata"},
    {0x401003, "P1TuningControl"},
    {0x402001, "JpegNode"},
    {0x402002, "P2CaptureNode"},
    {0x404001, "P2StreamingNode"},
    {0x404002, "FdNode"},
    {0x404007, "RssNode"},
    {0x406001, "P2Node"},
    {0x406002, "YuvNode"},
    // 3A control, processing pipes and their processors.
    {0x801000, "Hal3AFlow"},
    {0x801001, "AeManager"},
    {0x801002, "AfManager"},
    {0x801003, "AwbManager"},
    {0x801004, "IspManager"},
    {0x801005, "LscManager"},
    {0x801006, "FlickerManager"},
    {0x802001, "CapturePipe"},
    {0x802002, "CaptureProcessor"},
    {0x804001, "StreamingPipe"},
    {0x804002, "StreamingProcessor"},
    {0x806001, "P2Pipe"},
    {0x806002, "P2Processor"},
    {0x806003, "MssProcessor"},
    {0x808001, "VideoReprocPipe"},
    {0x808002, "VideoReprocProcessor"},
    // Feature-pipe nodes: capture.
    {0x1002001, "CapRootNode"},
    {0x1002002, "CapRawNode"},
    {0x1002003, "CapP2ANode"},
    {0x1002004, "CapFdNode"},
    {0x1002005, "CapMultiFrameNode"},
    {0x1002006, "CapFusionNode"},
    {0x1002007, "CapDepthNode"},
    {0x1002008, "CapBokehNode"},
    {0x1002009, "CapYuvNode"},
    {0x100200a, "CapMdpNode"},
    {0x100200b, "CapHdrNode"},
    {0x100200c, "CapNrNode"},
    {0x100200d, "CapPlugInNode"},
    {0x100200e, "CapJpegNode"},
    // Feature-pipe nodes: streaming.
    {0x1004001, "SfRootNode"},
    {0x1004002, "SfP2ANode"},
    {0x1004003, "SfP2SMNode"},
    {0x1004004, "SfWarpNode"},
    {0x1004005, "SfEisNode"},
    {0x1004006, "SfRscNode"},
    {0x1004007, "SfFovNode"},
    {0x1004008, "SfVendorNode"},
    {0x1004009, "SfHelperNode"},
    {0x100400a, "SfDepthNode"},
    {0x100400b, "SfBokehNode"},
    {0x100400c, "SfMdpNode"},
    {0x100400d, "SfFdNode"},
    {0x100400e, "SfTpiNode"},
    {0x1004010, "SfDsdnNode"},
    {0x1004011, "SfVmdpNode"},
    {0x1004012, "SfMsfNode"},
    {0x1004013, "SfQueueNode"},
    {0x1004014, "SfTofNode"},
    {0x1004015, "SfXNode"},
    {0x1004016, "SfP2GNode"},
    {0x1004017, "SfAsyncNode"},
    {0x100401a, "SfDispatchNode"},
    // Feature-pipe nodes: vendor extension on the streaming path, and any path.
    {0x1084001, "VndSfPreview"},
    {0x1084002, "VndSfRecord"},
    {0x1084003, "VndSfFaceBeauty"},
    {0x1084004, "VndSfSlowMotion"},
    {0x1084005, "VndSfHdr"},
    {0x10ff000, "PlaceholderNode"},
    {0x10ff001, "FeaturePipeUtil"},
    // Feature-pipe node that also belongs to the pipeline model layer.
    {0x1202001, "CapPlugInPolicy"},
    // Depth-pipe nodes.
    {0x2006002, "DepthPipe"},
    {0x2006003, "DepthP2ANode"},
    {0x2006004, "DepthDpeNode"},
    {0x2006005, "DepthGfNode"},
    {0x2006006, "DepthWmfNode"},
    {0x2006007, "DepthOccNode"},
    {0x2006008, "DepthFdNode"},
    {0x2006009, "DepthQueuedNode"},
    {0x200600a, "DepthBokehNode"},
    // Algorithm and feature libraries.
    {0x8001001, "AlgoAe"},
    {0x8001002, "AlgoAf"},
    {0x8001003, "AlgoAwb"},
    {0x8001004, "AlgoFlicker"},
    {0x8001005, "AlgoLce"},
    {0x8001006, "AlgoSync3A"},
    {0x8002001, "LibMfnr"},
    {0x8002002, "LibHdr"},
    {0x8002003, "LibBokeh"},
    {0x8002004, "LibFaceDetect"},
    {0x8002005, "LibNightShot"},
    {0x8002006, "LibAinr"},
    {0x8002007, "LibSwnr"},
    {0x8002008, "LibRemosaic"},
    {0x8002009, "LibZsd"},
    {0x800200a, "LibJpegEncoder"},
    {0x800200b, "LibExif"},
    {0x800200c, "LibPanorama"},
    {0x8004001, "LibEis"},
    {0x8004002, "LibVideoHdr"},
    {0x8004003, "LibFaceBeauty"},
    {0x8004004, "LibDsdn"},
    {0x8004007, "LibVideoNr"},
    {0x8006001, "LibDepthMap"},
    {0x8080001, "VndAlgoPlugIn"},
    // Drivers and hardware-engine wrappers.
    {0x20001001, "DrvSensor"},
    {0x20001002, "DrvCamIo"},
    {0x20001003, "DrvLens"},
    {0x20006001, "DrvNormalStream"},
    {0x20006002, "DrvDip"},
    {0x20006003, "DrvMdp"},
    {0x20006004, "DrvWpe"},
    {0x20006005, "DrvMfb"},
    {0x20006006, "DrvDpe"},
    {0x20006007, "DrvRsc"},
    {0x20006008, "DrvFdvt"},
    {0x20006009, "DrvJpeg"},
    {0x2000600a, "DrvImageBuffer"},
    {0x20007001, "DrvIonBuffer"},
    {0x20010001, "DrvEvent"},
    // Common utilities.
    {0x40007001, "UtilImageBuffer"},
    {0x40007002, "UtilMetadata"},
    {0x40007003, "UtilSync"},
    {0x40007004, "UtilThread"},
    {0x40007005, "UtilProperty"},
    {0x40007006, "UtilDebug"},
    {0x40007009, "UtilTrace"},
    {0x4000700a, "UtilProfile"},
    {JOG_MODULE_ID, "Jog"},
};

// Indexed by value; END and above have no name.
constexpr JogTable::RequestTypeEntry JogTable::kRequestTypes[kRequestTypeCount] = {
    {INVALID, "INVALID"},
    {AppRequest, "AppRequest"},
    {IspRequest, "IspRequest"},
    {PipelineFrame, "PipelineFrame"},
    {C_P2Request, "C_P2Request"},
    {S_P2Request, "S_P2Request"},
    {CaptureRequest, "CaptureRequest"},
    {StreamingFeatureRequest, "StreamingFeatureRequest"},
    {DepthMapRequest, "DepthMapRequest"},
    {QBufInfo, "QBufInfo"},
    {QParams, "QParams"},
    {END, "END"},
};

// Zero-initialised before any code runs: index 0 is a valid entry, so no slot is ever empty.
JogTable JogTable::sSingleton;

namespace {

constexpr uint32_t kHashMask = JogTable::kCacheSize - 1;
static_assert((JogTable::kCacheSize & kHashMask) == 0, "the cache hash masks to a power of two");
static_assert(JogTable::kModuleCount - 1 <= UINT16_MAX, "cache entries are 16-bit indices");

// Every module row filled (a row left out would be zeroed), in ascending order without
// duplicates, the library's own ID last: the search and the cache rely on it.
constexpr bool modulesSorted() {
  for (size_t i = 1; i < JogTable::kModuleCount; ++i) {
    if (JogTable::kModules[i - 1].id >= JogTable::kModules[i].id) return false;
  }
  return JogTable::kModules[0].id != 0 &&
         JogTable::kModules[JogTable::kModuleCount - 1].id == JOG_MODULE_ID;
}
static_assert(modulesSorted(), "module rows ascending, every row filled, Jog last");

// Request rows indexed by value, each named, END the last: the lookup indexes the table by value.
constexpr bool requestTypesInOrder() {
  for (size_t i = 0; i < JogTable::kRequestTypeCount; ++i) {
    if (JogTable::kRequestTypes[i].value != i || JogTable::kRequestTypes[i].name == nullptr) {
      return false;
    }
  }
  return JogTable::kRequestTypes[JogTable::kRequestTypeCount - 1].value == END;
}
static_assert(requestTypesInOrder(), "one request row per value, in value order, END last");

// Folds the higher bits of the ID into the low ones that the mask keeps, so that IDs with equal
// low bits can still land in different slots. Before masking, 0x101001 gives 0x101001 ^ 0x2020 ^
// 0x11 = 0x103030, and its neighbour 0x101002 gives 0x103033.
inline uint32_t cacheSlot(uint32_t id) {
  return (id ^ (id >> 7) ^ ((id >> 16) | (id >> 20))) & kHashMask;
}

}  // namespace

// Nothing to prepare: the tables are constants and the zeroed cache is already valid, so lookups
// work even before configure() calls this.
void JogTable::init() {}

// Zero is the index of the first module, not an empty mark; for any other ID the check in
// getModuleName turns it into a miss. Slots are cleared one at a time, so a lookup running
// alongside may still hit an old entry, which is harmless because the table never changes.
void JogTable::clearCache() {
  for (auto& entry : mCache) entry.store(0, std::memory_order_relaxed);
}

// Tries the one slot the ID hashes to, then searches the sorted table and remembers the index
// found. Returns null for an ID that is not in the table. The cache affects only the speed, never
// the answer, so no lock is needed.
const char* JogTable::getModuleName(uint32_t moduleId) const {
  const uint32_t h = cacheSlot(moduleId);
  // Relaxed: a racing writer only ever stores another valid index, and the ID check below
  // verifies whatever index is read.
  const uint16_t cached = mCache[h].load(std::memory_order_relaxed);
  // The range test must come first, as it guards the table access. A slot that still holds 0 hits
  // at once for 0x101001 and misses for all other IDs.
  if (cached < kModuleCount && kModules[cached].id == moduleId) return kModules[cached].name;

  int lo = 0;
  // Signed on purpose of the search below: for an ID smaller than the first entry hi can drop to
  // -1, which an unsigned type would turn into a huge index.
  int hi = static_cast<int>(kModuleCount) - 1;
  int found = -1;
  for (;;) {
    // One candidate is left, so this comparison settles the search either way.
    if (lo == hi) {
      if (kModules[lo].id == moduleId) found = lo;
      break;
    }
    const int mid = (lo + hi) / 2;
    const uint32_t midId = kModules[mid].id;
    // The middle entry has been ruled out, so both branches step past it; keeping it in the range
    // could stop the range from shrinking.
    if (midId < moduleId) {
      lo = mid + 1;
    } else if (midId == moduleId) {
      found = mid;
      break;
    } else {
      hi = mid - 1;
    }
    // Reached when two entries are left and the ID is below the lower one: with lo = 0 and hi = 1,
    // mid is 0 and hi becomes -1. Without this exit the loop would never end, because (0 + -1) / 2
    // is 0 again and the same branch repeats.
    if (lo > hi) break;
  }
  // A miss is not cached, so an unknown ID pays for the full search each time, and the slot keeps
  // the module it held.
  if (found < 0) return nullptr;
  // Replaces whatever the slot held. Two modules that share a slot push each other out, which
  // costs a search but never gives a wrong name. Relaxed order is enough because the index refers
  // only to constant data.
  mCache[h].store(static_cast<uint16_t>(found), std::memory_order_relaxed);
  return kModules[found].name;
}

const char* JogTable::getRequestTypeName(RequestTypeId type) const {
  const uint32_t value = static_cast<uint32_t>(type);
  if (value > static_cast<uint32_t>(kLastNamedRequestType)) return nullptr;
  return kRequestTypes[value].name;
}

// Never returns null, so the result can go straight into a %s format. END, for example, gives "?",
// while INVALID has a name of its own and gives "INVALID".
const char* getJogReqNameById(RequestTypeId type) {
  const char* name = JogTable::sSingleton.getRequestTypeName(type);
  return name ? name : "?";
}

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
