#include "records/book.h"

CBook::CBook() = default;
CBook::CBook(const CBook&) {}
CBook::~CBook() = default;
const CBook& CBook::operator=(const CBook&) { return *this; }
std::int32_t CBook::operator==(const CBook&) const { return 0; }
std::int32_t CBook::operator!=(const CBook&) const { return 1; }
