# Engine API, sessions and records.
#
# pev_engine_core: records, language tags and modes, the option file, logging
# and the worker pool; every engine subsystem may link it.
# pev_engine: registries, start-up and release, sessions and the exported
# functions.
set(_pev_engine_dir ${CMAKE_CURRENT_LIST_DIR})

pev_add_library(pev_engine_core
  SOURCES
    ${_pev_engine_dir}/record.cpp
    ${_pev_engine_dir}/lang.cpp
    ${_pev_engine_dir}/option.cpp
    ${_pev_engine_dir}/logging.cpp
    ${_pev_engine_dir}/version.cpp
    ${_pev_engine_dir}/thread_pool.cpp
  LIBS
    pev_toolkit nlohmann_json::nlohmann_json spdlog::spdlog fmt::fmt Threads::Threads)

pev_add_library(pev_engine
  SOURCES
    ${_pev_engine_dir}/engine.cpp
    ${_pev_engine_dir}/request.cpp
    ${_pev_engine_dir}/session.cpp
    ${_pev_engine_dir}/api.cpp
  LIBS
    pev_engine_core pev_preprocess pev_dict pev_ngram pev_toolkit spdlog::spdlog)

if(EXISTS ${_pev_engine_dir}/tests/CMakeLists.txt)
  add_subdirectory(${_pev_engine_dir}/tests ${CMAKE_CURRENT_BINARY_DIR}/engine_tests)
endif()
