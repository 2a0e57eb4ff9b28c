# qb_fixtures: builders of test data (backups, Messages databases, address books, pictures) without
# GoogleTest, so benchmarks and maintainer tools can link them too. Included from tests/support and, when tests are off,
# from bench/ and tools/.
if(NOT TARGET qb_fixtures)
    add_library(qb_fixtures STATIC
        "${CMAKE_CURRENT_LIST_DIR}/backup_builder.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/fixtures/ios_schemas.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/fixtures/sms_db_builder.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/fixtures/related_conversation.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/fixtures/address_book_builder.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/fixtures/picture_builder.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/fixtures/keyed_archive_builder.cpp")
    target_include_directories(qb_fixtures PUBLIC "${PROJECT_SOURCE_DIR}/tests" "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(qb_fixtures PUBLIC qb_flags qb_common Qt6::Core PRIVATE
        OpenSSL::Crypto PkgConfig::LIBHEIF PkgConfig::TURBOJPEG PkgConfig::LIBPNG)
endif()
