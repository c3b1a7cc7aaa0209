#pragma once
// What the app has done and dropped, as text lines for --stats (the app
// writes them to standard error every few seconds): one per connected
// source (the decode counters and its video queue's drops, from the
// connect) and one for the virtual camera. UI thread: it reads the
// registry; the counters themselves are read whole, any thread writing.
#include <string>
#include <vector>

#include "companion/switcher/DecodeCounters.h"
#include "companion/switcher/SourceRegistry.h"
#include "softcam_feeder/SoftcamOutput.h"
#include "zt6s/FrameBuffer.h"

namespace qv {

// "stats · Stage Left · units 900 decoded 900 camera 898 previews 300 ·
// dropped: waiting 0 overflow 0 backlog 0 resync 0 · resyncs 0 failures 0"
std::string source_stats_line(const std::string& name, const DecodeCountsSnapshot& decode,
                              const FrameBufferCounters& queue);
// "stats · camera · pictures 900 sent 880 never sent 20 (2.2 %) · passes
// 902: repeats 22 idle 0 waited 31 · failed sends 0"
std::string camera_stats_line(const SoftcamCounters& camera);
// Every connected source in the registry's order, then the camera when
// one is given and enabled (a disabled one sends nothing, so every picture
// would count as never sent).
std::vector<std::string> stats_lines(const SourceRegistry& sources, const SoftcamOutput* camera);

}  // namespace qv
