#include "tavix/platform/linux/spi_linux_p.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace tavix::platform {

SPIDevFile::~SPIDevFile() = default;

namespace {

class KernelSPIDevFile final : public SPIDevFile {
public:
    explicit KernelSPIDevFile(int fd) : fd_(fd) {}
    ~KernelSPIDevFile() override { ::close(fd_); }
    int set_mode(std::uint32_t mode) override { return ::ioctl(fd_, SPI_IOC_WR_MODE32, &mode) < 0 ? errno : 0; }
    int message(spi_ioc_transfer* transfers, int count) override {
        // SPI_IOC_MESSAGE(n) carries the size of the array in the request number.
        const std::size_t size = static_cast<std::size_t>(count) * sizeof(spi_ioc_transfer);
        if (size >= (1u << _IOC_SIZEBITS)) return EMSGSIZE;
        const unsigned long sized = _IOC(_IOC_WRITE, SPI_IOC_MAGIC, 0, size);
        return ::ioctl(fd_, sized, transfers) < 0 ? errno : 0;
    }

private:
    int fd_;
};

} // namespace

LinuxSPIDevice::LinuxSPIDevice(int bus, ChipSelect cs, const SPISettings& settings, std::unique_ptr<SPIDevFile> file)
    : SPIDevice(bus, cs, settings), file_(std::move(file)) {}

std::string LinuxSPIDevice::device_path(int bus, ChipSelect cs) {
    const int line = cs.kind == ChipSelect::Kind::Native ? cs.number : 0;
    return "/dev/spidev" + std::to_string(bus) + "." + std::to_string(line);
}

std::unique_ptr<LinuxSPIDevice> LinuxSPIDevice::open(int bus, ChipSelect cs, const SPISettings& settings) {
    const std::string path = device_path(bus, cs);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;  // before the text's allocations
        throw std::system_error(err, std::generic_category(), "Cannot open " + path);
    }
    auto file = std::make_unique<KernelSPIDevFile>(fd);
    return std::make_unique<LinuxSPIDevice>(bus, cs, settings, std::move(file));
}

std::uint32_t LinuxSPIDevice::mode_word(const SPISettings& settings) const {
    std::uint32_t mode = static_cast<std::uint32_t>(settings.mode);
    if (chip_select().kind == ChipSelect::Kind::Gpio) mode |= SPI_NO_CS;
    return mode;
}

void LinuxSPIDevice::message(std::span<const Segment> segments, const SPISettings& settings) {
    std::vector<spi_ioc_transfer> transfers;
    transfers.reserve(segments.size());
    for (const Segment& s : segments) {
        if (s.size() == 0) continue;
        if (s.size() > UINT32_MAX) throw std::invalid_argument("SPI segment too long");
        spi_ioc_transfer t{};
        t.tx_buf = reinterpret_cast<std::uintptr_t>(s.tx.data());
        t.rx_buf = reinterpret_cast<std::uintptr_t>(s.rx.data());
        if (s.tx.empty()) t.tx_buf = 0;
        if (s.rx.empty()) t.rx_buf = 0;
        t.len = static_cast<std::uint32_t>(s.size());
        t.speed_hz = settings.speed_hz;
        t.bits_per_word = 8;
        transfers.push_back(t);
    }
    if (const int err = file_->set_mode(mode_word(settings))) throw spi_transfer_error(err, bus(), chip_select());
    if (const int err = file_->message(transfers.data(), static_cast<int>(transfers.size())))
        throw spi_transfer_error(err, bus(), chip_select());
}

} // namespace tavix::platform
