#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <stdexcept>
#include <string>

namespace tarvel::testing {

// Puts the whole process under a locale whose decimal mark is a comma, for the C library
// (setlocale, as the window does with setlocale(LC_ALL, "")) and for C++ streams
// (std::locale::global), and puts both back when it goes. Make it before any thread that the
// test starts and let it go after they have ended: the locale is process-wide state.
class CommaDecimalLocale {
  public:
    CommaDecimalLocale() : saved_global_(std::locale()) {
        const char* current = std::setlocale(LC_ALL, nullptr);
        saved_c_ = current ? current : "C";
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "nl_NL.UTF-8",
                                 "ru_RU.UTF-8", "es_ES.UTF-8", "it_IT.UTF-8"}) {
            if (try_locale(name)) {
                name_ = name;
                return;
            }
        }
        restore();
    }
    ~CommaDecimalLocale() { restore(); }
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    bool active() const { return !name_.empty(); }
    const std::string& name() const { return name_; }

    // CI must run these tests, so there a missing locale fails; a developer's machine without
    // it only skips them.
    static bool in_ci() {
        const char* ci = std::getenv("CI");
        return ci != nullptr && *ci != '\0' && std::strcmp(ci, "0") != 0 &&
               std::strcmp(ci, "false") != 0;
    }

  private:
    bool try_locale(const char* name) {
        if (std::setlocale(LC_ALL, name) == nullptr) {
            return false;
        }
        const std::lconv* conv = std::localeconv();
        if (conv == nullptr || std::strcmp(conv->decimal_point, ",") != 0) {
            return false;
        }
        try {
            std::locale::global(std::locale(name));
        } catch (const std::runtime_error&) {
            return false;
        }
        return true;
    }

    void restore() {
        std::locale::global(saved_global_);
        std::setlocale(LC_ALL, saved_c_.c_str());
    }

    std::locale saved_global_;
    std::string saved_c_;
    std::string name_;
};

}  // namespace tarvel::testing

// Skips the test when no comma-decimal locale is installed, or fails it when running in CI.
#define TARVEL_REQUIRE_COMMA_LOCALE(guard)                                                     \
    do {                                                                                       \
        if (!(guard).active()) {                                                               \
            if (::tarvel::testing::CommaDecimalLocale::in_ci()) {                              \
                FAIL() << "No comma-decimal locale (de_DE.UTF-8) is installed; scripts/setup " \
                          "installs locales-all.";                                             \
            }                                                                                  \
            GTEST_SKIP() << "No comma-decimal locale (de_DE.UTF-8) is installed.";             \
        }                                                                                      \
    } while (false)
