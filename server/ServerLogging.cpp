#include "ServerLogging.h"

Q_LOGGING_CATEGORY(lcServer, "tarvo.server")
Q_LOGGING_CATEGORY(lcHttp, "tarvo.server.http")
Q_LOGGING_CATEGORY(lcApi, "tarvo.server.api")
Q_LOGGING_CATEGORY(lcAccount, "tarvo.server.account")
Q_LOGGING_CATEGORY(lcDevice, "tarvo.server.device")
Q_LOGGING_CATEGORY(lcStore, "tarvo.server.store")
Q_LOGGING_CATEGORY(lcRendezvous, "tarvo.server.rendezvous")
Q_LOGGING_CATEGORY(lcRelay, "tarvo.server.relay")
