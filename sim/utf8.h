// UTF-16 texts the machine keeps (console transcripts, shell lines, what a
// service was asked to show) as UTF-8 for tests, reports and the host.
#pragma once

#include <string>

namespace sim {

// The UTF-8 form of Text; a lone surrogate becomes U+FFFD.
std::string Utf8Of(const std::u16string& Text);

}  // namespace sim
