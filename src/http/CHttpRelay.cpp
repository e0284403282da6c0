/*
 * Forwards each report to the inner observer and hands its answer back to the caller. The pointer
 * is tested on each call, so a relay with no inner observer still works: the begin report is
 * dropped, the others get 1.
 */
#include "http/CHttpRelay.h"

void CHttpRelay::OnDownloadBegin(const std::string& remoteName, int32_t size) {
    if (m_inner) m_inner->OnDownloadBegin(remoteName, size);
}

int32_t CHttpRelay::OnDownloadEnd(const std::string& remoteName, int32_t received, int32_t size) {
    return m_inner ? m_inner->OnDownloadEnd(remoteName, received, size) : 1;
}

int32_t CHttpRelay::OnDownloadProgress(const std::string& remoteName, int32_t chunk,
                                       int32_t received, int32_t size) {
    return m_inner ? m_inner->OnDownloadProgress(remoteName, chunk, received, size) : 1;
}

int32_t CHttpRelay::OnDownloadKept(const std::string& remoteName, int32_t kept, int32_t received,
                                   int32_t size) {
    return m_inner ? m_inner->OnDownloadKept(remoteName, kept, received, size) : 1;
}
