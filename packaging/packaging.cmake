# Install rules of the programs and their Debian packages (CPack): `make package` writes
# build/packages/{kivo-server,kivo-wallet,kivo}_<version>_<arch>.deb.
#   kivo-server  /usr/bin/kivo-server, /etc/kivo/kivo-server.toml (conffile), content and console
#                pages in /usr/share/kivo/{server,console}, the kivo system user, /var/lib/kivo,
#                the systemd unit kivo-server.service
#   kivo-wallet  /usr/bin/kivo-wallet (a development wallet)
#   kivo         the game: /usr/bin/kivo (a wrapper naming the installed assets and settings),
#                /usr/lib/kivo/kivo, /usr/share/kivo/{client,scenes,sprites,Settings}, /etc/kivo/kivo.toml
#   velmora-dev  the framework's libraries, headers, generator and CMake package (velmora/'s rules)
set(KIVO_VERSION "0.1.0" CACHE STRING "Version of the Debian packages")
set(pkg_dir ${CMAKE_CURRENT_LIST_DIR})
set(pkg_gen ${CMAKE_BINARY_DIR}/packaging)

# Debian wants a changelog and a copyright file in each package's doc folder.
function(kivo_package_docs component package)
  file(WRITE ${pkg_gen}/${package}/changelog
    "${package} (${KIVO_VERSION}) unstable; urgency=medium\n\n"
    "  * Package built from the Kivo tree.\n\n"
    " -- Kivo team <team@kivo.example>  Sat, 26 Dec 2026 00:00:00 +0000\n")
  execute_process(COMMAND gzip -9nf ${pkg_gen}/${package}/changelog)
  install(FILES ${pkg_gen}/${package}/changelog.gz ${pkg_dir}/debian/copyright
    DESTINATION share/doc/${package} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT ${component})
endfunction()

set(doc_perms OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

if(TARGET kivo-server)
  install(TARGETS kivo-server RUNTIME DESTINATION bin COMPONENT server)
  install(FILES ${pkg_dir}/kivo-server.toml DESTINATION /etc/kivo PERMISSIONS ${doc_perms} COMPONENT server)
  install(DIRECTORY ${KIVO_ROOT}/assets/server/ DESTINATION share/kivo/server
    FILE_PERMISSIONS ${doc_perms} COMPONENT server)
  install(DIRECTORY ${KIVO_ROOT}/assets/console/ DESTINATION share/kivo/console
    FILE_PERMISSIONS ${doc_perms} COMPONENT server)
  install(FILES ${pkg_dir}/systemd/kivo-server.service DESTINATION /lib/systemd/system
    PERMISSIONS ${doc_perms} COMPONENT server)
  install(FILES ${KIVO_ROOT}/backend/README.md DESTINATION share/doc/kivo-server PERMISSIONS ${doc_perms} COMPONENT server)
  install(FILES ${KIVO_ROOT}/config/kivo-server.toml DESTINATION share/doc/kivo-server
    RENAME kivo-server.toml.example PERMISSIONS ${doc_perms} COMPONENT server)
  if(EXISTS ${KIVO_ROOT}/ops)
    install(DIRECTORY ${KIVO_ROOT}/ops/ DESTINATION share/doc/kivo-server/ops FILE_PERMISSIONS ${doc_perms} COMPONENT server)
  endif()
  kivo_package_docs(server kivo-server)
endif()

if(TARGET kivo-wallet)
  install(TARGETS kivo-wallet RUNTIME DESTINATION bin COMPONENT wallet)
  kivo_package_docs(wallet kivo-wallet)
endif()

if(TARGET kivo)
  install(TARGETS kivo RUNTIME DESTINATION lib/kivo COMPONENT client)
  install(PROGRAMS ${pkg_dir}/kivo.sh DESTINATION bin RENAME kivo COMPONENT client)
  foreach(d client scenes sprites Settings)
    install(DIRECTORY ${KIVO_ROOT}/assets/${d} DESTINATION share/kivo FILE_PERMISSIONS ${doc_perms} COMPONENT client)
  endforeach()
  install(FILES ${KIVO_ROOT}/assets/client/kivo.toml DESTINATION /etc/kivo PERMISSIONS ${doc_perms} COMPONENT client)
  kivo_package_docs(client kivo)
endif()

file(WRITE ${pkg_gen}/server/conffiles "/etc/kivo/kivo-server.toml\n")
file(WRITE ${pkg_gen}/client/conffiles "/etc/kivo/kivo.toml\n")
foreach(s postinst prerm postrm)
  file(COPY ${pkg_dir}/debian/server.${s} DESTINATION ${pkg_gen}/server
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(RENAME ${pkg_gen}/server/server.${s} ${pkg_gen}/server/${s})
endforeach()

# Velmora's development package (velmora/cmake/VelmoraInstall.cmake's component), when the tree has it.
get_cmake_property(kivo_install_components COMPONENTS)
set(kivo_package_components server wallet client)
if("velmora-dev" IN_LIST kivo_install_components)
  list(APPEND kivo_package_components velmora-dev)
  kivo_package_docs(velmora-dev velmora-dev)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kivo)
set(CPACK_PACKAGE_VERSION ${KIVO_VERSION})
set(CPACK_PACKAGE_VENDOR "The Kivo studio")
set(CPACK_PACKAGE_CONTACT "Kivo team <team@kivo.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${kivo_package_components})
set(CPACK_WARN_ON_ABSOLUTE_INSTALL_DESTINATION OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kivo.local/")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME kivo-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS "postgresql, haproxy, prometheus, sqlite3")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  "${pkg_gen}/server/conffiles;${pkg_gen}/server/postinst;${pkg_gen}/server/prerm;${pkg_gen}/server/postrm")
# CPack indents the lines after the first itself.
set(CPACK_COMPONENT_SERVER_DESCRIPTION "authoritative server of the Kivo game
A Nakama HTTP API subset with wallet sign-in and every RPC of the
virtual-pet game Kivo, on SQLite or PostgreSQL, with Prometheus metrics,
an operator console, online backups and numbered schema migrations.
Runs as the systemd service kivo-server.")

set(CPACK_DEBIAN_WALLET_PACKAGE_NAME kivo-wallet)
set(CPACK_DEBIAN_WALLET_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_WALLET_DESCRIPTION "development wallet for the Kivo game
An EIP-1193 JSON-RPC wallet on loopback with the wallet side of the
pairing-URI sign-in, for developing and testing the Kivo game without a
real wallet.")

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME kivo)
# "games" is for programs in /usr/games; the game is in /usr/bin.
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_CLIENT_PACKAGE_CONTROL_EXTRA "${pkg_gen}/client/conffiles")
set(CPACK_COMPONENT_CLIENT_DESCRIPTION "virtual-pet game with wallet sign-in
Look after a pet in its rooms, play Memory and Training with it, dress
it in bought clothes and its NFT look. Signs in with a crypto wallet and
plays against a Kivo server.")

set(CPACK_DEBIAN_VELMORA-DEV_PACKAGE_NAME velmora-dev)
set(CPACK_DEBIAN_VELMORA-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_VELMORA-DEV_PACKAGE_ARCHITECTURE amd64)
set(CPACK_COMPONENT_VELMORA-DEV_DESCRIPTION "Velmora game framework (development files)
The studio framework Kivo is built on: typed persistent resources,
global events, progress and rewards, a sound system, start-up scenes and
screen helpers, with the engine pieces it needs, its enumeration
generator and a CMake package (find_package(Velmora)).")

include(CPack)
