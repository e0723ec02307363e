// The MQTT connections (libmosquitto, MQTT 5): connecting with the will,
// the persistent session, subscriptions, reconnecting, publishing, and the
// acknowledgement of what the broker delivered.
//
// Two connections, each with its own flow:
//
// - The receiving one (the configured client id) has the persistent
//   session and the subscriptions. The bridge runs its loop on its own
//   thread, so that it decides when bytes go out: a delivered QoS 1 message
//   gets a ticket; its acknowledgement (PUBACK) is queued by the library at
//   once, but nothing is written to the broker until every message
//   delivered on this connection so far is finished (finished(ticket)).
//   Messages are read in batches: what the socket holds, then nothing until
//   the batch is finished and its acknowledgements written.
// - The publishing one (the client id with "-out") carries everything the
//   bridge publishes, and the will, on the library's own thread, free to
//   read the broker's acknowledgements at any time.
//
// A message is finished once its step is stored and the broker has
// acknowledged every QoS 1 message the step published (publish(...,
// delivered)). So the broker takes a message as delivered only when its
// step is stored and its outputs are on the broker; a bridge that stops
// before that gets the message again on its next connection.
#pragma once

#include <mosquitto.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kovi::bridge {

struct TransportOptions {
  std::string host = "127.0.0.1";
  int port = 1883;
  std::string client_id;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string tls_ca, tls_cert, tls_key;
  int keepalive = 30;
  std::string will_topic;  // retained, QoS 1
  std::string will_payload;
  std::vector<std::string> subscriptions;  // QoS 1
  int receive_maximum = 1024;  // messages in flight from the broker at most
};

struct Incoming {
  std::string topic;
  std::string payload;
  int mid = 0;  // the broker's packet id: the same when it delivers the message again
  std::uint64_t connection = 0;
  std::uint64_t ticket = 0;
  bool retained = false;
};

struct Outgoing {
  std::string topic;
  std::string payload;
  int qos = 1;
  bool retain = false;
};

class Transport {
 public:
  struct Handlers {
    // A message arrived (on the receiving loop's thread). Every message
    // must be finished, whatever becomes of it.
    std::function<void(Incoming&&)> message;
    // The receiving connection is up (before any message on it), and then
    // its subscriptions are in place (the broker acknowledged them).
    std::function<void(std::uint64_t connection)> connected;
    std::function<void(std::uint64_t connection)> subscribed;
    // The acknowledgements of the tickets from `first` to `through` were
    // written to the broker.
    std::function<void(std::uint64_t connection, std::uint64_t first, std::uint64_t through)> acknowledged;
  };

  Transport(TransportOptions options, Handlers handlers);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Makes the clients (publishing then queues messages until the
  // connection is up); start() starts their loops, which connect and
  // reconnect by themselves.
  bool open(std::string& error);
  void start();

  // Publishes the messages in order. `delivered` runs once the broker has
  // acknowledged every QoS 1 message of them (on a library thread; at once
  // when there is none). While the broker is away, they wait in the outbox
  // (at most kOutbox messages, the oldest dropped first, their `delivered`
  // run) and go out, in order, as soon as the connection is back.
  void publish(std::vector<Outgoing> messages, std::function<void()> delivered = {});
  void publish(const Outgoing& message) { publish(std::vector<Outgoing>{message}); }
  static constexpr std::size_t kOutbox = 100000;

  void finished(std::uint64_t ticket);
  // No more messages are taken from the broker (at shutdown).
  void stop_reading();
  // Once every message taken is finished, writes the acknowledgements,
  // publishes `last` and disconnects both connections (within `seconds`).
  void stop(const std::vector<Outgoing>& last, double seconds);

  bool connected() const noexcept { return connected_.load(); }

 private:
  struct Batch {
    std::size_t left = 0;
    std::function<void()> delivered;
  };
  using BatchPtr = std::shared_ptr<Batch>;

  static void on_connect(mosquitto*, void*, int, int, const mosquitto_property*);
  static void on_disconnect(mosquitto*, void*, int, const mosquitto_property*);
  static void on_message(mosquitto*, void*, const mosquitto_message*, const mosquitto_property*);
  static void on_subscribe(mosquitto*, void*, int, int, const int*, const mosquitto_property*);
  static void on_out_connect(mosquitto*, void*, int, int, const mosquitto_property*);
  static void on_out_disconnect(mosquitto*, void*, int, const mosquitto_property*);
  static void on_out_publish(mosquitto*, void*, int, int, const mosquitto_property*);
  static void on_log(mosquitto*, void*, int, const char*);
  mosquitto* make_client(const std::string& id, bool persistent, std::string& error);
  void run();
  void wake();
  bool gate_open();
  // Sends what the outbox holds; the callbacks of batches that are done
  // go to `done` (run them without the lock).
  void send_outbox(std::vector<std::function<void()>>& done);
  bool out_idle();

  TransportOptions options_;
  Handlers handlers_;
  mosquitto* in_ = nullptr;
  mosquitto* out_ = nullptr;
  bool out_started_ = false;
  int wake_fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<double> stop_within_{0};
  std::atomic<bool> reading_{true};
  std::atomic<bool> connected_{false};
  std::atomic<std::uint64_t> connection_{0};
  int subscribe_mid_ = 0;  // on the receiving loop's thread only

  // Publishing: messages not yet handed to the library (the broker away),
  // and the batches waiting for the broker's acknowledgements by packet id.
  std::recursive_mutex out_mutex_;
  std::deque<std::pair<Outgoing, BatchPtr>> outbox_;
  std::unordered_map<int, BatchPtr> awaiting_;
  bool flowing_ = false;  // connected and the outbox empty: publishing goes straight out
  std::uint64_t dropped_ = 0;

  // The acknowledgement gate, for the current receiving connection.
  std::mutex gate_mutex_;
  std::uint64_t next_ticket_ = 1;
  std::uint64_t first_ticket_ = 1;  // the connection's first ticket
  std::uint64_t received_ = 0;      // messages delivered on it
  std::uint64_t finished_ = 0;      // of those, finished
  std::uint64_t acknowledged_through_ = 0;
};

}  // namespace kovi::bridge
