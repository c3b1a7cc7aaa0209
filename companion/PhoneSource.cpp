/*
 * Builds the record with its queues and its control client ready to use, while the stop event
 * stays null until a connect supplies one.
 */
#include "companion/PhoneSource.h"

#include "zt6s/AudioBuffer.h"
#include "zt6s/ControlClient.h"
#include "zt6s/FrameBuffer.h"

namespace qv {

PhoneSource::PhoneSource(std::string key_, std::string name_, std::string host_, int port_)
    : key(std::move(key_)),
      name(std::move(name_)),
      host(std::move(host_)),
      port(port_),
      buffer(std::make_shared<FrameBuffer>()),
      audio(std::make_shared<AudioBuffer>()),
      control(std::make_shared<ControlClient>()) {}

}  // namespace qv
