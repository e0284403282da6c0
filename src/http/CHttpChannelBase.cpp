#include "http/CHttpChannelBase.h"

void CHttpChannelBase::SetPath(const std::string& path) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    m_basePath = path;
    if (!m_basePath.empty() && m_basePath.back() != '/') m_basePath += '/';
}

int CHttpChannelBase::Download(const char* remoteName, const char* localFile, int32_t size,
                               const HttpBounds& bounds, const HttpResume* resume) {
    // The caller owns the channel until Download returns: a call of another thread in that
    // time fails its check, and a Download of another thread at the same time takes the
    // channel over and fails the check at the end of this one.
    DETACH_FROM_THREAD(m_threadChecker);
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    const int result = Fetch(remoteName, localFile, size, bounds, resume);
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    // Handed on: the next thread to call (one that waited for this return) owns the channel.
    DETACH_FROM_THREAD(m_threadChecker);
    return result;
}

void CHttpChannelBase::ClearResults() {
    m_stop = HttpStop::Unusable;
    m_status = 0;
    m_validator.clear();
    m_resumedFrom = 0;
    m_receivedBytes = 0;
    m_elapsedMicros = 0;
}

HttpStop CHttpChannelBase::GetStop() const {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    return m_stop;
}

int CHttpChannelBase::GetStatus() const {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    return m_status;
}

const std::string& CHttpChannelBase::GetValidator() const {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    return m_validator;
}

uint64_t CHttpChannelBase::GetResumedFrom() const {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    return m_resumedFrom;
}

uint64_t CHttpChannelBase::GetReceivedBytes() const {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    return m_receivedBytes;
}

uint64_t CHttpChannelBase::GetElapsedMicros() const {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    return m_elapsedMicros;
}
