#include "admin/admin_commands.h"
#include "admin/demo_data.h"

#include "errors/error_info.h"

#include <charconv>
#include <ostream>

namespace kv::admin {

namespace {
bool readCount(const std::string& text, int& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value > 0 && value <= 10'000'000;
}
} // namespace

int demoData(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    DemoDataOptions options;
    std::string directory;
    int clients = options.clientsPerSalon * 3;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--force") {
            options.force = true;
        } else if ((arg == "--clients" || arg == "--packages-per-client") && i + 1 < args.size()) {
            int& target = arg == "--clients" ? clients : options.packagesPerClient;
            if (!readCount(args[++i], target)) {
                err << "demo-data: " << arg << " needs a positive whole number\n";
                return kExitUsage;
            }
        } else if (directory.empty() && !arg.starts_with("--")) {
            directory = arg;
        } else {
            err << "demo-data: unexpected argument '" << arg << "'\n";
            return kExitUsage;
        }
    }
    if (directory.empty()) {
        err << "demo-data: expected DIR\n";
        return kExitUsage;
    }
    options.clientsPerSalon = std::max(1, (clients + 2) / 3);
    try {
        const auto target = std::filesystem::absolute(directory);
        writeDemoData(target, options);
        out << "Demo data written to " << target.string() << "; run with XDG_CONFIG_HOME=" << target.string()
            << '\n';
        return kExitOk;
    } catch (const Failure& failure) {
        err << "demo-data: " << failure.info().Description << '\n';
        return kExitFailure;
    } catch (const std::exception& e) {
        err << "demo-data: " << e.what() << '\n';
        return kExitFailure;
    }
}

} // namespace kv::admin
