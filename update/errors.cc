/*
 * Turns the kind of an update failure into a short code and the text shown to the user. The
 * error's detail and retryable flag play no part in the choice.
 */
#include "update/errors.h"

namespace update {

ClassifiedError classify_update_error(const UpdateError& error) {
  switch (error.kind) {
    case ErrorKind::Permission:
      return {"permission",
              "Нет доступа для обновления. Закройте другие экземпляры Zarodezire и попробуйте снова."};
    case ErrorKind::Install:
      return {"install", "Не удалось установить обновление. Проверьте свободное место и доступ к папке приложения."};
    case ErrorKind::Platform:
      return {"platform", "Для этой системы пока нет обновления."};
    case ErrorKind::Timeout:
      return {"timeout", "Сервер не ответил вовремя. Проверьте подключение и повторите попытку."};
    case ErrorKind::Network:
      return {"network", "Не удалось подключиться к серверу обновлений. Проверьте интернет и повторите попытку."};
    case ErrorKind::Signature:
      return {"signature", "Не удалось проверить подпись обновления. Попробуйте позже."};
    // Shares the return after the switch, which also answers for a value outside the enum. Without
    // a default label, compilers can warn about a kind that has no case.
    case ErrorKind::Release:
      break;
  }
  return {"release", "Сервер вернул некорректное обновление. Повторите попытку позже."};
}

}  // namespace update
