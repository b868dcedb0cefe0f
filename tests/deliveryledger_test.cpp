// The delivery ledger: a journal written while records wait in the channel claims only those the
// reader took, whatever the channel's size, and the states come back whole afterwards.
#include "app/journal/deliveryledger.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace Orvik {
namespace VARN {
namespace {

using States = std::map<std::string, Time>;

/// Forwards records to a ledger as the journal does, and keeps every record to tell independently
/// what the states were once the reader had taken a given number of bytes.
struct Channel {
    explicit Channel(uint64_t capacity, States initial) : ledger(capacity), states(initial), start(initial) {}

    void forward(const std::string &stream, uint64_t bytes, const Time &end) {
        written += bytes;
        Time &state = states[stream];
        const Time previous = state;
        state = end;
        ledger.note(written, state, previous);
        records.push_back({written, stream, end});
    }
    /// The states after the records that ended within the first `delivered` bytes.
    States deliveredStates(uint64_t delivered) const {
        States result = start;
        for (const auto &record : records)
            if (record.offset <= delivered) result[record.stream] = record.end;
        // A stream none of whose records was delivered has no state yet: it keeps the null time.
        for (const auto &state : states) result.emplace(state.first, Time());
        return result;
    }

    struct Record {
        uint64_t offset;
        std::string stream;
        Time end;
    };
    DeliveryLedger ledger;
    States states;
    States start;
    std::vector<Record> records;
    uint64_t written = 0;
};

TEST(DeliveryLedger, UndeliveredRecordsGoBackToTheStateBeforeTheFirstOfThem) {
    Channel channel(65536, {{"A", Time(100, 0)}});
    channel.forward("A", 572, Time(110, 0));  // ends at 572
    channel.forward("B", 572, Time(210, 0));  // 1144
    channel.forward("A", 572, Time(120, 0));  // 1716
    channel.forward("A", 572, Time(130, 0));  // 2288
    const struct {
        uint64_t unread;
        States states;
    } cases[] = {
        {0, {{"A", Time(130, 0)}, {"B", Time(210, 0)}}},    {1, {{"A", Time(120, 0)}, {"B", Time(210, 0)}}},
        {572, {{"A", Time(120, 0)}, {"B", Time(210, 0)}}},  {573, {{"A", Time(110, 0)}, {"B", Time(210, 0)}}},
        {1144, {{"A", Time(110, 0)}, {"B", Time(210, 0)}}}, {1145, {{"A", Time(110, 0)}, {"B", Time()}}},
        {2288, {{"A", Time(100, 0)}, {"B", Time()}}},
    };
    const States current = channel.states;
    for (const auto &c : cases) {
        {
            const DeliveryLedger::Rollback rollback(channel.ledger, channel.written - c.unread);
            EXPECT_EQ(channel.states, c.states) << c.unread << " bytes unread";
        }
        EXPECT_EQ(channel.states, current) << "put back after " << c.unread << " bytes unread";
    }
}

// Random streams, packet sizes, channel sizes and unread counts (never more than the channel holds):
// what the rollback leaves is what the delivered records alone made, and the ledger holds no more
// records than the channel can.
TEST(DeliveryLedger, AgreesWithReplayingTheDeliveredRecords) {
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        const uint64_t capacity = random() % 3 == 0 ? 0 : 600 + random() % 70000;
        Channel channel(capacity, {{"S0", Time(1, 0)}, {"S3", Time(2, 0)}});
        const int records = 1 + int(random() % 600);
        for (int i = 0; i < records; ++i) {
            const uint64_t bytes = 64 + random() % 3 * 508;  // a short raw packet, a record, or more
            channel.forward("S" + std::to_string(random() % 5), bytes, Time(1000 + i, 0));
            ASSERT_LE(channel.ledger.size(), capacity / 64 + 1);
        }
        const States current = channel.states;
        for (int check = 0; check < 5; ++check) {
            const uint64_t unread = random() % (std::min(capacity, channel.written) + 1);
            {
                const DeliveryLedger::Rollback rollback(channel.ledger, channel.written - unread);
                ASSERT_EQ(channel.states, channel.deliveredStates(channel.written - unread))
                    << "round " << round << ", capacity " << capacity << ", unread " << unread;
            }
            ASSERT_EQ(channel.states, current);
        }
    }
}

TEST(DeliveryLedger, AChannelEnlargedLaterKeepsMoreRecords) {
    DeliveryLedger ledger(1000);
    Time state;
    for (uint64_t offset = 500; offset <= 5000; offset += 500) ledger.note(offset, state, Time());
    EXPECT_EQ(ledger.size(), 2u) << "records that ended 1000 bytes back or more are read";
    ledger.setCapacity(500);
    EXPECT_EQ(ledger.capacity(), 1000u) << "a smaller size is not taken";
    ledger.setCapacity(4000);
    for (uint64_t offset = 5500; offset <= 10000; offset += 500) ledger.note(offset, state, Time());
    EXPECT_EQ(ledger.size(), 8u);
}

// Records that the notes found read under the channel's size stay read, when the channel grows and
// when more is said to wait unread than it holds: a write sets back none of them, whether the ledger
// still holds them or not.
TEST(DeliveryLedger, RecordsKnownReadStayRead) {
    for (const bool grown : {false, true}) {
        for (const int records : {10, 100, 1000}) {
            DeliveryLedger ledger(1000);
            Time state;
            for (int i = 1; i <= records; ++i) {
                const Time previous = state;
                state = Time(long(i), 0);
                ledger.note(uint64_t(i) * 500, state, previous);
            }
            if (grown) ledger.setCapacity(1u << 20);
            const DeliveryLedger::Rollback rollback(ledger, 0);
            EXPECT_EQ(rollback.undelivered(), 2u) << records << (grown ? ", grown" : "");
            EXPECT_EQ(state, Time(long(records - 2), 0)) << records << (grown ? ", grown" : "");
        }
    }
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
