#pragma once
// BusBroker: shares the board's one I2C bus, one re-entrant lock per device address, the
// address claims and the ADS1115 converters among all components of the process.
//
// All members are static; the state lives for the life of the process: the bus object, one
// converter reader (ADS1115Wrapper) per converter address and the address locks are made on
// first use and never removed or replaced. Claims come and go with the components.
//
// Locks. Callers hold an address's lock around every transfer to that address (converter
// reads, display writes); the broker itself never takes one. The claim and reader tables are
// guarded by one internal mutex, so components on worker threads may read through the
// broker while the GUI thread claims and releases.
//
// Arguments. Addresses and channels are accepted in any form a QVariant carries (an int
// converts implicitly). get_addr_lock, validate_ads_address, ensure_ads_present and
// resolve_ads_address take numbers only: other numbers are truncated, anything else is a
// tavix::TypeError naming the argument. The other operations use the general whole-number
// conversion (tavix::to_whole_number: text holding a decimal integer is read as it) and let
// its errors through. 72, 72.0 and 0x48 name the same address.
#include "tavix/hardware/i2c_sensor_lib/adc_reader.h"
#include "tavix/platform/i2c.h"

#include <QVariant>
#include <QVariantList>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace tavix::hardware {

class BusBroker {
public:
    BusBroker() = delete;

    // The four addresses an ADS1115 can take, in search order.
    static constexpr std::array<int, 4> ADS_ADDRS{0x48, 0x49, 0x4A, 0x4B};
    // The programmable gains; 2/3 is the double nearest two thirds.
    static constexpr std::array<double, 6> VALID_ADS_GAINS{2.0 / 3.0, 1, 2, 4, 8, 16};

    // ---- Bus, locks, address claims

    // The shared bus object, opened on the board's SCL and SDA pins on the first call. A
    // failure to open passes to the caller and stores nothing: the next call tries again.
    static std::shared_ptr<platform::I2CBus> get_bus();
    // The re-entrant lock of an address, the same object for the life of the process.
    static std::recursive_mutex& get_addr_lock(const QVariant& addr);
    // Exclusive claim: true when taken, false when the address was already claimed (also
    // when a converter channel was claimed on it).
    static bool claim_address(const QVariant& addr);
    // Drops the address's claim and all converter channel claims on it; its lock and
    // converter reader stay. Nothing happens for an address that holds no claim.
    static void release_address(const QVariant& addr);
    // The addresses claimed (exclusively or through a channel claim), as a snapshot.
    static std::set<int> claimed_addrs();

    // The addresses that answer, in the order the bus reports them. One try_lock of the bus,
    // never a wait: an empty list when another user holds it. A scan error passes to the
    // caller after the bus lock is given back.
    static std::vector<int> scan_present_addresses();
    // The same addresses, ascending: texts "0x27" (two upper-case hexadecimal digits) when
    // as_hex, else whole numbers (qint64).
    static QVariantList check_i2c(bool as_hex = true);

    // ---- ADS1115 converters

    // std::invalid_argument "Invalid ADS1115 gain '<gain>'. Must be one of {...}" unless the
    // gain equals one of VALID_ADS_GAINS. A double with a whole value is written as a whole
    // number (3 gives '3'); a QVariant is written in its text form.
    static void validate_ads_gain(double gain);
    static void validate_ads_gain(const QVariant& gain);
    // The address as an int; std::invalid_argument "Invalid ADS1115 address 0x4C; must be
    // one of ['0x48', '0x49', '0x4a', '0x4b']" outside ADS_ADDRS.
    static int validate_ads_address(const QVariant& addr);
    // The valid address when it answers a scan; else std::runtime_error
    // "ADS1115 not found at 0x48. Present: ['0x27', '0x49']".
    static int ensure_ads_present(const QVariant& addr);
    // `preferred` when it answers; else (with allow_fallback) the first address of `order`
    // (ADS_ADDRS when empty) that answers, else std::runtime_error
    // "No ADS1115 devices found on the bus.". Without fallback: ensure_ads_present's error.
    static int resolve_ads_address(const QVariant& preferred, const std::vector<int>& order = {},
                                   bool allow_fallback = true);
    // The converter reader of the address and the address's lock. The reader is made on the
    // first request for the address, on the shared bus, with that request's gain; later
    // requests get the same reader and leave its gain alone. Nothing is validated here; a
    // failure (bus, or a gain the driver refuses) stores nothing.
    static std::pair<std::shared_ptr<ADS1115Wrapper>, std::recursive_mutex*> get_adc_reader(const QVariant& addr,
                                                                                          double gain = 1);
    // Counts one claim of the channel (never refused: claims are shared) and records the
    // address as claimed; always true. std::invalid_argument "ADS1115 channel must be 0–3"
    // for another channel, with nothing counted.
    static bool claim_ads_channel(const QVariant& addr, const QVariant& ch);
    // Gives one claim back; nothing happens for a channel without claims. The address stays
    // in claimed_addrs().
    static void release_ads_channel(const QVariant& addr, const QVariant& ch);
    // The lowest channel without claims, or no value when all four have claims.
    static std::optional<int> next_free_ads_channel(const QVariant& addr);
    static bool ads_is_full(const QVariant& addr);
    // Claim counts per converter address and channel (channels without claims absent), as a
    // snapshot.
    static std::map<int, std::map<int, int>> ads_channels();
    // Scans once, then claims the lowest free channel of the first answering converter in
    // ADS_ADDRS order and returns (reader, address, channel); take the lock with
    // get_addr_lock(address). std::runtime_error "No ADS1115 devices found on the bus." when
    // no converter answers, "All ADS1115 channels are in use." when every channel of every
    // answering converter has a claim.
    static std::tuple<std::shared_ptr<ADS1115Wrapper>, int, int> get_available_channel(double gain = 1);
};

} // namespace tavix::hardware
