#pragma once
// The simulator's command line, parsed without side effects so the option
// table can be tested as a pure function; main() prints what the result
// says and exits before any socket exists.
#include <optional>
#include <string>
#include <vector>

namespace qv::sim {

struct SimOptions {
    // identity and sockets
    std::string host = "127.0.0.1";
    int port = 8787;  // 0: pick a free pair of neighbouring ports
    std::string name = "Sim Phone";
    int max_clients = 8;

    // video
    int width = 1280;
    int height = 720;
    int fps = 30;
    int gop = 60;
    int bitrate_kbps = 0;  // 0: constant quality
    int encoder_threads = 1;
    int protocol_version = 1;

    // audio
    bool audio = true;
    int sample_rate = 48000;
    int channels = 2;
    double tone_hz = 440.0;
    int audio_chunk_ms = 20;

    // discovery
    bool beacon = true;
    std::string beacon_host = "127.0.0.1";
    int beacon_port = 8799;
    double beacon_interval_s = 1.0;
    std::string beacon_ip;  // the beacon's "ip" member; empty: the --host address
    bool mdns = false;      // announce the phone over mDNS

    // control
    std::string log_file;
    bool quiet = false;
    bool shutter_angles = false;
    bool awb_unsupported = false;
    double reply_delay_ms = 0.0;  // each control reply sent this long after its request arrived
    double wander_s = 0.0;        // the phone changes its own camera settings this often; 0: never
    std::vector<std::string> refused_commands;  // answered with "ok" false, never carried out

    // run time
    double duration_s = 0.0;  // 0: until SIGINT or SIGTERM

    // fault switches
    std::optional<int> stall_control_after;    // replies sent per connection before the stall
    double stall_control_seconds = 0.0;        // requests held after each hello; 0: none
    std::optional<std::string> control_hello;  // replaces the hello line (without line feed)
    bool control_close_before_hello = false;
    bool bad_magic = false;
    bool close_mid_payload = false;
    bool oversized_packet = false;
    long long oversized_size = 8'000'001;
    bool stop_sending = false;
    int fault_after = 5;  // packets sent normally on each stream connection before a fault

    // hostile phones
    int trickle_control_ms = 0;  // every control byte (hello and replies) sent alone, this far apart
    int drop_reply = 0;          // this request of each control connection (1 = the first) is never answered
    long long pad_replies = 0;   // each reply line padded with spaces to this many bytes, line feed included
    int deep_reply_objects = 0;  // every reply carries "deep": this many nested objects
    int deep_reply_arrays = 0;   // ... or this many nested arrays
    double reply_delay_s = 0.0;  // each reply sent this long after its request, in order
    bool flood_keyframes = false;  // the first IDR sent again and again
    long long flood_audio = 0;     // PCM chunks of this many bytes sent again and again; 0: none
    long long flood_size = 0;      // flooded key units padded to this many bytes; 0: as encoded
    long long flood_rate = 0;      // bytes per second of a flood; 0: as fast as the client takes them
    bool damage_video = false;     // every non-key unit's slices made undecodable
};

struct SimCommandLine {
    std::optional<SimOptions> options;  // set when the simulator should run
    int exit_code = 0;                  // meaningful when options is empty
    std::string out;                    // text for standard output (help)
    std::string err;                    // text for standard error (usage errors)
};

inline constexpr const char* SIM_PROGRAM_NAME = "quillmarsh-phone-sim";

std::string sim_usage_line();
std::string sim_help_text();

// args excludes the program name.
SimCommandLine parse_sim_command_line(const std::vector<std::string>& args);

}  // namespace qv::sim
