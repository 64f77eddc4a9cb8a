#include "host/record_filter.h"

namespace evtkit::host {

void AddFilterOptions(CLI::App&, FilterOptions&) {}

bool RecordFilter::Configure(const FilterOptions&, std::string&) { return true; }
bool RecordFilter::NeedsNewestTime() const { return false; }
void RecordFilter::SetNewestTime(std::uint32_t) {}
bool RecordFilter::AcceptsFixed(const EVENTLOGRECORD&) const { return true; }
bool RecordFilter::NeedsRendering() const { return false; }
bool RecordFilter::AcceptsRendered(CEvtStruct&) const { return true; }

}  // namespace evtkit::host
