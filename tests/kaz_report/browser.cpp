/*
 * Runs headless Chromium on a local HTML file, either to take a screenshot that libpng decodes
 * into RGB bytes or to capture the document as serialised after its scripts ran. Both entry points
 * first check that the browser is executable, then start it through one shared argument list on a
 * freshly emptied profile folder, which they delete after the run. A failure comes back as text in
 * why_not beside an empty optional, so the caller decides whether to skip or fail.
 */
#include "browser.hpp"

#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "process.hpp"

namespace kaz_report_test {
namespace {

constexpr const char* chromium = "/usr/bin/chromium";

// Decodes in libpng's two steps: the first call reads the header and fills in the size, the second
// writes the pixels. On failure it returns nothing and leaves libpng's message in why_not.
std::optional<Picture> read_png(const std::string& path, std::string& why_not) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        why_not = "cannot read " + path + ": " + image.message;
        return std::nullopt;
    }
    // The format must be set before the buffer is sized, because PNG_IMAGE_SIZE counts channels
    // from it. At 1200 x 3000 pixels it gives 1200 * 3 * 3000 = 10,800,000 bytes.
    image.format = PNG_FORMAT_RGB;
    Picture picture{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) {
        why_not = "cannot decode " + path + ": " + image.message;
        return std::nullopt;
    }
    return picture;
}

// Chromium's arguments for a fresh profile folder and no network services of its own; the page
// comes last. Empty when Chromium is not installed.
std::vector<std::string> chromium_argv(const std::string& profile, const std::string& what) {
    // The timeout command ends a browser that hangs for 120 seconds, so a stuck page cannot block
    // the test run.
    std::vector<std::string> argv = {"/usr/bin/timeout",
                                     "120",
                                     chromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile,
                                     what};
    // Chromium refuses to run as root inside its own sandbox.
    if (geteuid() == 0) argv.push_back("--no-sandbox");
    return argv;
}

std::string fresh_profile() {
    std::string profile = kaz_host_test::scratch_path("chromium_profile");
    std::filesystem::remove_all(profile);
    std::filesystem::create_directories(profile);
    return profile;
}

std::string page_url(const std::string& html_file) {
    return "file://" + std::filesystem::absolute(html_file).string();
}

std::string not_installed() {
    return std::string(chromium) + " is not installed (Debian's chromium package)";
}

}  // namespace

Rendered render_with_chromium(const std::string& html_file, const std::string& png_file) {
    Rendered rendered;
    if (access(chromium, X_OK) != 0) {
        rendered.why_not = not_installed();
        return rendered;
    }
    std::string profile = fresh_profile();
    // An old screenshot must go first, since the file's existence after the run is what counts as
    // success.
    std::filesystem::remove(png_file);
    std::vector<std::string> argv = chromium_argv(profile, "--screenshot=" + png_file);
    argv.push_back("--window-size=1200,3000");
    argv.push_back(page_url(html_file));
    kaz_host_test::Ran ran = kaz_host_test::run(argv);
    std::filesystem::remove_all(profile);
    if (!std::filesystem::exists(png_file)) {
        rendered.why_not = "chromium exited with " + std::to_string(ran.exit_code) +
                           " and wrote no screenshot: " + ran.err.substr(0, 2000);
        return rendered;
    }
    rendered.picture = read_png(png_file, rendered.why_not);
    return rendered;
}

Dumped dump_dom_with_chromium(const std::string& html_file) {
    Dumped dumped;
    if (access(chromium, X_OK) != 0) {
        dumped.why_not = not_installed();
        return dumped;
    }
    std::string profile = fresh_profile();
    std::vector<std::string> argv = chromium_argv(profile, "--dump-dom");
    // Timers the page sets within this much (virtual) time run before the dump.
    argv.push_back("--virtual-time-budget=3000");
    argv.push_back(page_url(html_file));
    kaz_host_test::Ran ran = kaz_host_test::run(argv);
    std::filesystem::remove_all(profile);
    // A clean exit is not enough: without the closing tag the output may be empty or cut short.
    if (ran.exit_code != 0 || ran.out.find("</html>") == std::string::npos) {
        dumped.why_not = "chromium exited with " + std::to_string(ran.exit_code) +
                         " and printed no document: " + ran.err.substr(0, 2000);
        return dumped;
    }
    dumped.dom = ran.out;
    return dumped;
}

}  // namespace kaz_report_test
