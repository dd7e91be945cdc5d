#include "tavix/platform/linux/i2c_linux_p.h"

#include <linux/i2c-dev.h>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tavix::platform {

I2CDevFile::~I2CDevFile() = default;

namespace {

class KernelI2CDevFile final : public I2CDevFile {
public:
    explicit KernelI2CDevFile(int fd) : fd_(fd) {}
    ~KernelI2CDevFile() override { ::close(fd_); }
    int rdwr(i2c_msg* msgs, int count) override {
        i2c_rdwr_ioctl_data data{msgs, static_cast<__u32>(count)};
        return ::ioctl(fd_, I2C_RDWR, &data) < 0 ? errno : 0;
    }

private:
    int fd_;
};

i2c_msg message(int address, bool read, std::span<const std::uint8_t> buf) {
    if (buf.size() > 0xFFFF) throw std::invalid_argument("I2C message too long");
    return i2c_msg{static_cast<__u16>(address), static_cast<__u16>(read ? I2C_M_RD : 0),
                   static_cast<__u16>(buf.size()), const_cast<__u8*>(buf.data())};
}

bool no_acknowledge(int err) { return err == EREMOTEIO || err == ENXIO || err == EIO; }

} // namespace

LinuxI2CBus::LinuxI2CBus(std::unique_ptr<I2CDevFile> file) : file_(std::move(file)) {}

std::unique_ptr<LinuxI2CBus> LinuxI2CBus::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;  // before the text's allocations
        throw std::system_error(err, std::generic_category(), "Cannot open " + path);
    }
    return std::make_unique<LinuxI2CBus>(std::make_unique<KernelI2CDevFile>(fd));
}

void LinuxI2CBus::transfer(Kind kind, int address, std::span<const std::uint8_t> out, std::span<std::uint8_t> in) {
    i2c_msg msgs[2];
    int count = 0;
    if (kind != Kind::Read) msgs[count++] = message(address, false, out);
    if (kind != Kind::Write) msgs[count++] = message(address, true, in);
    if (const int err = file_->rdwr(msgs, count)) throw i2c_transfer_error(err, address);
}

std::vector<int> LinuxI2CBus::probe_addresses() {
    std::vector<int> found;
    bool quick_write = true;
    for (int address = I2C_SCAN_FIRST; address <= I2C_SCAN_LAST; ++address) {
        std::uint8_t byte = 0;
        int err = EOPNOTSUPP;
        if (quick_write && !scan_probes_by_read(address)) {
            i2c_msg msg = message(address, false, {});
            err = file_->rdwr(&msg, 1);
            if (err == EOPNOTSUPP) quick_write = false;
        }
        if (err == EOPNOTSUPP) {
            i2c_msg msg = message(address, true, std::span(&byte, 1));
            err = file_->rdwr(&msg, 1);
        }
        if (err == 0) found.push_back(address);
        else if (!no_acknowledge(err)) throw std::system_error(err, std::generic_category(), "I2C scan");
    }
    return found;
}

} // namespace tavix::platform
