#include "records/buffer.h"

CBuffer::CBuffer() : m_pPosition(nullptr) {}
CBuffer::CBuffer(const CBuffer&) : m_pPosition(nullptr) {}
CBuffer::CBuffer(int) : m_pPosition(nullptr) {}
CBuffer::~CBuffer() = default;

const CBuffer& CBuffer::operator=(const CBuffer&) { return *this; }
std::int32_t CBuffer::operator==(const CBuffer&) const { return 0; }
std::int32_t CBuffer::operator!=(const CBuffer&) const { return 1; }

CBuffer& CBuffer::operator<<(CString) { return *this; }
CBuffer& CBuffer::operator>>(CString&) { return *this; }
CBuffer& CBuffer::operator<<(int) { return *this; }
CBuffer& CBuffer::operator>>(int&) { return *this; }
CBuffer& CBuffer::Write(unsigned char*, int) { return *this; }
CBuffer& CBuffer::Read(unsigned char*, int) { return *this; }
std::int32_t CBuffer::GetSize() { return 0; }
CBuffer& CBuffer::Rewind() { return *this; }

const unsigned char* CBuffer::get_position() const { return m_pPosition; }
void CBuffer::set_position(unsigned char* const position) { m_pPosition = position; }
