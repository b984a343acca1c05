// Windows: the data protection API in the current user's scope, without extra entropy and
// without a prompt, so only this user on this machine can read the token back.
#include "TokenProtector.h"

#include <windows.h>
#include <dpapi.h>

namespace {

class DpapiTokenProtector final : public TokenProtector
{
public:
    QCoro::Task<ServiceResult<QByteArray>> protect(QByteArray plain) override
    {
        DATA_BLOB in{DWORD(plain.size()), reinterpret_cast<BYTE *>(plain.data())};
        DATA_BLOB out{};
        if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            co_return ServiceResult<QByteArray>::failure(
                QStringLiteral("CryptProtectData failed with error %1").arg(GetLastError()));
        QByteArray sealed(reinterpret_cast<const char *>(out.pbData), int(out.cbData));
        LocalFree(out.pbData);
        co_return ServiceResult<QByteArray>::success(sealed);
    }

    QCoro::Task<std::optional<QByteArray>> unprotect(QByteArray sealed) override
    {
        DATA_BLOB in{DWORD(sealed.size()), reinterpret_cast<BYTE *>(sealed.data())};
        DATA_BLOB out{};
        if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            co_return std::nullopt;
        QByteArray plain(reinterpret_cast<const char *>(out.pbData), int(out.cbData));
        SecureZeroMemory(out.pbData, out.cbData);
        LocalFree(out.pbData);
        co_return plain;
    }
};

} // namespace

std::unique_ptr<TokenProtector> TokenProtector::create()
{
    return std::make_unique<DpapiTokenProtector>();
}
