// Cost of reading packets (a 6-byte header, then a 512-byte payload under a read limit) through the
// socket stream buffer: from memory, which isolates the buffer, and over a TCP loopback connection.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "client/socket.h"
#include "client/socketbuf.h"

namespace {

using namespace Orvik::VARN;

constexpr int payloadSize = 512;

std::string packets(int count) {
    std::string packet(6 + payloadSize, 'x');
    packet[0] = 7;
    packet[1] = 0;
    int32_t size = payloadSize;
    std::memcpy(&packet[2], &size, 4);
    std::string all;
    for (int i = 0; i < count; ++i) all += packet;
    return all;
}

// The packet loop's steps for one packet; false at the end of the data.
bool readPacket(socketbuf<Socket, 512> &buffer, char *payload) {
    char header[6];
    buffer.setReadLimit(-1);
    if (buffer.sgetn(header, 6) != 6) return false;
    int32_t size;
    std::memcpy(&size, header + 2, 4);
    buffer.setReadLimit(size);
    return buffer.sgetn(payload, size) == size;
}

// Replays the same bytes forever, in reads of whatever length the buffer asks for.
class MemorySocket : public Socket {
public:
    explicit MemorySocket(const std::string &data) : data(data) {}
    int read(char *buf, int len) override {
        int count = std::min<int>(len, int(data.size() - position));
        std::memcpy(buf, data.data() + position, size_t(count));
        position = (position + size_t(count)) % data.size();
        return count;
    }

private:
    const std::string &data;
    size_t position = 0;
};

void packetsFromMemory(benchmark::State &state) {
    const std::string data = packets(97);  // not a multiple of the block: packets straddle blocks
    MemorySocket socket(data);
    socketbuf<Socket, 512> buffer;
    buffer.setSocket(&socket);
    char payload[payloadSize];
    for (auto _ : state) benchmark::DoNotOptimize(readPacket(buffer, payload));
    state.SetBytesProcessed(int64_t(state.iterations()) * (6 + payloadSize));
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(packetsFromMemory);

// A server on 127.0.0.1 that writes the same packets until the client goes away.
class PacketServer {
public:
    PacketServer() : data(packets(64)) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        bind(listener, reinterpret_cast<sockaddr *>(&address), length);
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
        thread = std::thread([this] {
            int fd = accept(listener, nullptr, nullptr);
            while (send(fd, data.data(), data.size(), MSG_NOSIGNAL) > 0) {
            }
            close(fd);
        });
    }
    ~PacketServer() {
        thread.join();
        close(listener);
    }
    uint16_t port = 0;

private:
    std::string data;
    int listener;
    std::thread thread;
};

void packetsOverLoopback(benchmark::State &state) {
    PacketServer server;
    Socket socket;
    if (socket.connect("127.0.0.1", server.port) != Socket::Success) {
        state.SkipWithError("no loopback connection");
        return;
    }
    socketbuf<Socket, 512> buffer;
    buffer.setSocket(&socket);
    char payload[payloadSize];
    for (auto _ : state) benchmark::DoNotOptimize(readPacket(buffer, payload));
    state.SetBytesProcessed(int64_t(state.iterations()) * (6 + payloadSize));
    state.SetItemsProcessed(int64_t(state.iterations()));
    socket.shutdown();
    socket.close();
}
BENCHMARK(packetsOverLoopback);

}  // namespace
