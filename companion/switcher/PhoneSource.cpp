#include "companion/switcher/PhoneSource.h"

#include "zt6s/ControlClient.h"
#include "zt6s/ControlWorker.h"
#include "zt6s/KeyframePacer.h"

namespace qv {

PhoneSource::PhoneSource(std::string key_, std::string name_, std::string host_, int port_)
    : PhoneSource(std::move(key_), std::move(name_), std::move(host_), port_, ControlOptions{}) {}

PhoneSource::PhoneSource(std::string key_, std::string name_, std::string host_, int port_,
                         const ControlOptions& control_options)
    : key(std::move(key_)),
      name(std::move(name_)),
      host(std::move(host_)),
      port(port_),
      control(std::make_shared<ControlClient>(control_options)),
      control_worker(ControlWorker::create(control, "ZT6C-worker")),
      keyframes(KeyframePacer::create(
          [worker = std::weak_ptr<ControlWorker>(control_worker)](std::function<void()> done) {
              auto w = worker.lock();
              if (!w) return false;
              // Only this pacer sends the request, one at a time, so there is
              // never a pending one to merge with; its outcome frees the pacer.
              return w->request("request_keyframe", nlohmann::ordered_json::object(), RequestKind::command,
                                [done = std::move(done)](const ControlResult&) { done(); }) ==
                     QueueOutcome::queued;
          })) {}

}  // namespace qv
