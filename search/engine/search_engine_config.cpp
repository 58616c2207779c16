// The engine's configuration half: config.ini and the databases it names live in the database
// list, so the executor only ever sees open databases.
#include "search/engine/search_engine.h"

bool CSearchEngine::LoadConfig(const std::string& config_path) {
  return m_databaseList.LoadConfig(config_path);
}

bool CSearchEngine::OpenDiscDatabase(int index) { return m_databaseList.OpenDiscDatabase(index); }
