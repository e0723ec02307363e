#include "transport.h"

#include <mqtt_protocol.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "log.h"

namespace kovi::bridge {

namespace {

using Steady = std::chrono::steady_clock;

std::string where(const TransportOptions& o) { return o.host + ":" + std::to_string(o.port); }

}  // namespace

Transport::Transport(TransportOptions options, Handlers handlers)
    : options_(std::move(options)), handlers_(std::move(handlers)) {}

Transport::~Transport() {
  if (thread_.joinable()) stop({}, 0);
  if (out_ != nullptr) {
    if (out_started_) mosquitto_loop_stop(out_, true);
    mosquitto_destroy(out_);
  }
  if (in_ != nullptr) mosquitto_destroy(in_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

mosquitto* Transport::make_client(const std::string& id, bool persistent, std::string& error) {
  mosquitto* m = mosquitto_new(id.c_str(), !persistent, this);
  if (m == nullptr) {
    error = "cannot create the MQTT client";
    return nullptr;
  }
  mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
  int rc = MOSQ_ERR_SUCCESS;
  if (options_.user)
    rc = mosquitto_username_pw_set(m, options_.user->c_str(), options_.password ? options_.password->c_str() : nullptr);
  if (rc == MOSQ_ERR_SUCCESS && !options_.tls_ca.empty())
    rc = mosquitto_tls_set(m, options_.tls_ca.c_str(), nullptr,
                           options_.tls_cert.empty() ? nullptr : options_.tls_cert.c_str(),
                           options_.tls_key.empty() ? nullptr : options_.tls_key.c_str(), nullptr);
  if (rc != MOSQ_ERR_SUCCESS) {
    error = std::string("MQTT client: ") + mosquitto_strerror(rc);
    mosquitto_destroy(m);
    return nullptr;
  }
  mosquitto_log_callback_set(m, &Transport::on_log);
  return m;
}

bool Transport::open(std::string& error) {
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    error = std::string("eventfd: ") + std::strerror(errno);
    return false;
  }
  // The receiving connection's session outlives it (clean start off, no
  // expiry): the broker keeps the subscriptions and what it delivered
  // without an acknowledgement while the bridge is away.
  in_ = make_client(options_.client_id, true, error);
  if (in_ == nullptr) return false;
  mosquitto_threaded_set(in_, true);
  mosquitto_int_option(in_, MOSQ_OPT_RECEIVE_MAXIMUM, options_.receive_maximum);
  mosquitto_connect_v5_callback_set(in_, &Transport::on_connect);
  mosquitto_disconnect_v5_callback_set(in_, &Transport::on_disconnect);
  mosquitto_message_v5_callback_set(in_, &Transport::on_message);
  mosquitto_subscribe_v5_callback_set(in_, &Transport::on_subscribe);
  // The publishing connection keeps its unacknowledged messages across
  // reconnections (the library sends them again) and carries the will.
  out_ = make_client(options_.client_id + "-out", true, error);
  if (out_ == nullptr) return false;
  mosquitto_max_inflight_messages_set(out_, 0);
  if (!options_.will_topic.empty()) {
    const int rc = mosquitto_will_set(out_, options_.will_topic.c_str(),
                                      static_cast<int>(options_.will_payload.size()), options_.will_payload.data(), 1,
                                      true);
    if (rc != MOSQ_ERR_SUCCESS) {
      error = std::string("MQTT will: ") + mosquitto_strerror(rc);
      return false;
    }
  }
  mosquitto_connect_v5_callback_set(out_, &Transport::on_out_connect);
  mosquitto_disconnect_v5_callback_set(out_, &Transport::on_out_disconnect);
  mosquitto_publish_v5_callback_set(out_, &Transport::on_out_publish);
  mosquitto_reconnect_delay_set(out_, 1, 30, true);
  return true;
}

void Transport::start() {
  if (in_ == nullptr || thread_.joinable()) return;
  // The library's own thread connects and reconnects; a first connection
  // that fails is tried again there.
  mosquitto_connect_bind_async(out_, options_.host.c_str(), options_.port, options_.keepalive, nullptr);
  out_started_ = mosquitto_loop_start(out_) == MOSQ_ERR_SUCCESS;
  thread_ = std::thread([this] { run(); });
}

void Transport::on_log(mosquitto*, void*, int level, const char* text) {
  if (level == MOSQ_LOG_ERR || level == MOSQ_LOG_WARNING) log_debug(std::string("mqtt: ") + text);
}

void Transport::on_connect(mosquitto* mosq, void* self_, int rc, int, const mosquitto_property*) {
  auto* self = static_cast<Transport*>(self_);
  if (rc != 0) {
    log_warn("the broker " + where(self->options_) + " refused the connection: " + mosquitto_reason_string(rc));
    return;
  }
  std::uint64_t connection;
  {
    std::lock_guard lock(self->gate_mutex_);
    self->first_ticket_ = self->next_ticket_;
    self->received_ = 0;
    self->finished_ = 0;
    self->acknowledged_through_ = self->first_ticket_ - 1;
    connection = self->connection_.fetch_add(1) + 1;
  }
  self->connected_.store(true);
  log_info("connected to the broker " + where(self->options_) + " as " + self->options_.client_id);
  if (self->handlers_.connected) self->handlers_.connected(connection);
  std::vector<char*> topics;
  for (std::string& t : self->options_.subscriptions) topics.push_back(t.data());
  self->subscribe_mid_ = 0;
  if (topics.empty() || mosquitto_subscribe_multiple(mosq, &self->subscribe_mid_, static_cast<int>(topics.size()),
                                                     topics.data(), 1, 0, nullptr) != MOSQ_ERR_SUCCESS) {
    if (self->handlers_.subscribed) self->handlers_.subscribed(connection);
  }
}

void Transport::on_subscribe(mosquitto*, void* self_, int mid, int count, const int* granted,
                             const mosquitto_property*) {
  auto* self = static_cast<Transport*>(self_);
  if (mid != self->subscribe_mid_) return;
  for (int i = 0; i < count; ++i)
    if (granted[i] >= 0x80)
      log_error("the broker refused the subscription to " + self->options_.subscriptions[static_cast<std::size_t>(i)] +
                ": " + mosquitto_reason_string(granted[i]));
  if (self->handlers_.subscribed) self->handlers_.subscribed(self->connection_.load());
}

void Transport::on_disconnect(mosquitto*, void* self_, int rc, const mosquitto_property*) {
  auto* self = static_cast<Transport*>(self_);
  const bool was = self->connected_.exchange(false);
  if (was && !self->stopping_.load())
    log_warn("lost the broker " + where(self->options_) + ": " + mosquitto_strerror(rc) + "; reconnecting");
}

void Transport::on_message(mosquitto*, void* self_, const mosquitto_message* m, const mosquitto_property*) {
  auto* self = static_cast<Transport*>(self_);
  Incoming in;
  in.topic = m->topic != nullptr ? m->topic : "";
  if (m->payload != nullptr && m->payloadlen > 0)
    in.payload.assign(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen));
  in.mid = m->mid;
  in.retained = m->retain;
  {
    std::lock_guard lock(self->gate_mutex_);
    in.ticket = self->next_ticket_++;
    ++self->received_;
  }
  in.connection = self->connection_.load();
  if (self->handlers_.message)
    self->handlers_.message(std::move(in));
  else
    self->finished(in.ticket);
}

void Transport::finished(std::uint64_t ticket) {
  bool open = false;
  {
    std::lock_guard lock(gate_mutex_);
    if (ticket >= first_ticket_ && ticket < next_ticket_) {
      ++finished_;
      open = finished_ == received_;
    }
  }
  if (open) wake();
}

bool Transport::gate_open() {
  std::lock_guard lock(gate_mutex_);
  return finished_ == received_;
}

void Transport::wake() {
  const std::uint64_t one = 1;
  if (wake_fd_ >= 0) [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

void Transport::publish(std::vector<Outgoing> messages, std::function<void()> delivered) {
  auto batch = std::make_shared<Batch>();
  batch->delivered = std::move(delivered);
  std::vector<std::function<void()>> done;
  {
    std::lock_guard lock(out_mutex_);
    for (Outgoing& m : messages)
      if (m.qos > 0) ++batch->left;
    for (Outgoing& m : messages) {
      if (outbox_.size() >= kOutbox) {
        if (BatchPtr& b = outbox_.front().second; b && outbox_.front().first.qos > 0 && --b->left == 0 && b->delivered)
          done.push_back(std::move(b->delivered));
        outbox_.pop_front();
        ++dropped_;
      }
      outbox_.emplace_back(std::move(m), batch);
    }
    if (batch->left == 0 && batch->delivered) done.push_back(std::move(batch->delivered));
    if (flowing_) send_outbox(done);
  }
  for (auto& f : done) f();
}

void Transport::send_outbox(std::vector<std::function<void()>>& done) {
  while (!outbox_.empty()) {
    auto& [m, batch] = outbox_.front();
    int mid = 0;
    const int rc = mosquitto_publish(out_, &mid, m.topic.c_str(), static_cast<int>(m.payload.size()),
                                     m.payload.data(), m.qos, m.retain);
    if (rc == MOSQ_ERR_NO_CONN) {
      flowing_ = false;
      return;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
      // Not a message the broker can take (too large, a bad topic): it
      // counts as done, so that nothing waits for it.
      log_warn("cannot publish on " + shown(m.topic) + ": " + mosquitto_strerror(rc));
      if (m.qos > 0 && --batch->left == 0 && batch->delivered) done.push_back(std::move(batch->delivered));
    } else if (m.qos > 0) {
      awaiting_[mid] = batch;
    }
    outbox_.pop_front();
  }
}

void Transport::on_out_connect(mosquitto*, void* self_, int rc, int, const mosquitto_property*) {
  auto* self = static_cast<Transport*>(self_);
  if (rc != 0) {
    log_warn("the broker " + where(self->options_) + " refused the publishing connection: " +
             mosquitto_reason_string(rc));
    return;
  }
  std::vector<std::function<void()>> done;
  {
    std::lock_guard lock(self->out_mutex_);
    if (self->dropped_ != 0) {
      log_warn("the broker was away: " + std::to_string(self->dropped_) +
               " messages more than the outbox holds were dropped");
      self->dropped_ = 0;
    }
    // What waited while the broker was away goes first, in order.
    self->flowing_ = true;
    self->send_outbox(done);
  }
  for (auto& f : done) f();
}

void Transport::on_out_disconnect(mosquitto*, void* self_, int, const mosquitto_property*) {
  auto* self = static_cast<Transport*>(self_);
  std::lock_guard lock(self->out_mutex_);
  self->flowing_ = false;
}

void Transport::on_out_publish(mosquitto*, void* self_, int mid, int, const mosquitto_property*) {
  auto* self = static_cast<Transport*>(self_);
  std::function<void()> delivered;
  {
    std::lock_guard lock(self->out_mutex_);
    auto it = self->awaiting_.find(mid);
    if (it == self->awaiting_.end()) return;
    BatchPtr batch = std::move(it->second);
    self->awaiting_.erase(it);
    if (--batch->left == 0) delivered = std::move(batch->delivered);
  }
  if (delivered) delivered();
  self->wake();
}

bool Transport::out_idle() {
  std::lock_guard lock(out_mutex_);
  return outbox_.empty() && awaiting_.empty();
}

void Transport::stop_reading() {
  reading_.store(false);
  wake();
}

void Transport::stop(const std::vector<Outgoing>& last, double seconds) {
  const auto by = Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
  reading_.store(false);
  if (thread_.joinable()) {
    stop_within_.store(seconds);
    stopping_.store(true);
    wake();
    thread_.join();
  }
  if (out_ == nullptr || !out_started_) return;
  // Then the last words on the publishing connection, once everything
  // before them is on the broker; a clean disconnect keeps the will from
  // being sent.
  publish(last);
  while (!out_idle() && Steady::now() < by) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  mosquitto_disconnect_v5(out_, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
  mosquitto_loop_stop(out_, false);
  out_started_ = false;
}

void Transport::run() {
  auto backoff = std::chrono::seconds(1);
  auto next_attempt = Steady::now();
  bool ever_tried = false;
  std::optional<Steady::time_point> stop_by;
  bool goodbye = false;
  auto lost = [&](const char* what, int rc) {
    if (!connected_.load() && !stopping_.load())
      log_warn(std::string("cannot connect to the broker ") + where(options_) + ": " +
               (rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc)) + " (" + what +
               "); trying again in " + std::to_string(backoff.count()) + " s");
    next_attempt = Steady::now() + backoff;
    backoff = std::min(backoff * 2, std::chrono::seconds(30));
  };
  for (;;) {
    const auto now = Steady::now();
    if (stopping_.load() && !stop_by)
      stop_by = now + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(stop_within_.load()));
    const int sock = mosquitto_socket(in_);
    if (stop_by) {
      // Stopping: once every message taken is finished and the
      // acknowledgements are written, say goodbye. Past the time allowed,
      // the connection is just dropped, so that no acknowledgement of an
      // unfinished message goes out.
      if (sock < 0) break;
      const bool open = gate_open();
      if (open && !goodbye && !mosquitto_want_write(in_)) {
        mosquitto_disconnect_v5(in_, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
        goodbye = true;
      }
      if (now >= *stop_by) {
        if (open) mosquitto_loop_write(in_, 256);
        break;
      }
    } else if (sock < 0) {
      if (now >= next_attempt) {
        {
          // A new connection: what was delivered on the last one can no
          // longer be acknowledged (the broker delivers it again).
          std::lock_guard lock(gate_mutex_);
          first_ticket_ = next_ticket_;
          received_ = finished_ = 0;
          acknowledged_through_ = first_ticket_ - 1;
        }
        int rc;
        if (!ever_tried) {
          // The first connection sets the session's expiry (never); the
          // library sends the same properties on every reconnection.
          mosquitto_property* props = nullptr;
          mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL, 0xFFFFFFFFu);
          rc = mosquitto_connect_bind_v5(in_, options_.host.c_str(), options_.port, options_.keepalive, nullptr,
                                         props);
          mosquitto_property_free_all(&props);
          ever_tried = true;
        } else {
          rc = mosquitto_reconnect_async(in_);
        }
        if (rc != MOSQ_ERR_SUCCESS) lost("connect", rc);
        continue;
      }
      pollfd p{wake_fd_, POLLIN, 0};
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_attempt - now).count();
      ::poll(&p, 1, static_cast<int>(std::clamp<long long>(wait, 1, 1000)));
      std::uint64_t drain;
      [[maybe_unused]] auto n = ::read(wake_fd_, &drain, sizeof drain);
      continue;
    }
    if (connected_.load()) backoff = std::chrono::seconds(1);

    // Messages are read in batches: what the socket holds is read, then
    // nothing more until every message of the batch is finished and the
    // acknowledgements and the messages the steps published are written.
    // So neither waits behind a steady stream of new messages; a batch is
    // as large as what arrived meanwhile, and the group commit stores it
    // in one transaction.
    const bool open = gate_open();
    const bool read = reading_.load() && !stop_by && open;
    const bool write = open && mosquitto_want_write(in_);
    pollfd fds[2] = {{sock, static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0},
                     {wake_fd_, POLLIN, 0}};
    ::poll(fds, 2, stop_by ? 50 : 1000);
    if (fds[1].revents & POLLIN) {
      std::uint64_t drain;
      [[maybe_unused]] auto n = ::read(wake_fd_, &drain, sizeof drain);
    }
    if (read && (fds[0].revents & (POLLIN | POLLERR | POLLHUP))) {
      // The library reads one packet a call when it has nothing of its own
      // waiting: read on while the socket holds more (a packet is read
      // whole, never more), up to a receive maximum's worth.
      int rc = MOSQ_ERR_SUCCESS;
      for (int packets = 0; packets < options_.receive_maximum; ++packets) {
        rc = mosquitto_loop_read(in_, 1);
        if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(in_) < 0) break;
        pollfd more{mosquitto_socket(in_), POLLIN, 0};
        if (::poll(&more, 1, 0) <= 0 || !(more.revents & POLLIN)) break;
      }
      if (rc != MOSQ_ERR_SUCCESS) {
        lost("read", rc);
        continue;
      }
    }
    // Written only when every message delivered so far is finished: every
    // acknowledgement queued since the last write then stands for a stored
    // step. The count cannot grow meanwhile (messages arrive on this
    // thread only).
    bool may_write;
    std::uint64_t first, through, connection;
    {
      std::lock_guard lock(gate_mutex_);
      may_write = finished_ == received_;
      first = acknowledged_through_ + 1;
      through = first_ticket_ + received_ - 1;
      connection = connection_.load();
    }
    if (may_write && mosquitto_socket(in_) >= 0 && mosquitto_want_write(in_)) {
      if (int rc = mosquitto_loop_write(in_, 256); rc != MOSQ_ERR_SUCCESS) {
        lost("write", rc);
        continue;
      }
      if (!mosquitto_want_write(in_) && first <= through) {
        {
          std::lock_guard lock(gate_mutex_);
          acknowledged_through_ = through;
        }
        if (handlers_.acknowledged) handlers_.acknowledged(connection, first, through);
      }
    }
    if (mosquitto_socket(in_) >= 0) {
      if (int rc = mosquitto_loop_misc(in_); rc != MOSQ_ERR_SUCCESS) lost("keepalive", rc);
    }
  }
  connected_.store(false);
}

}  // namespace kovi::bridge
