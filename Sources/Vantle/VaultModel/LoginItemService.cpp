/*
 * Reports and changes launch at login through LoginItem, working out the entry path and the
 * installed executable afresh on each call, so the service holds no state.
 */
#include "Vantle/VaultModel/LoginItemService.h"

#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Session/LoginItem.h"
#include "VantlePlatform/Files/UserFolders.h"

namespace vantle {

namespace {

std::string installedAppExecutable() { return BundleLayout::pathIn(Locations::installedApp(), BundleLayout::appExecutable); }

}  // namespace

LoginItemStatus DesktopLoginItemService::status() {
    try {
        return LoginItem::isRegistered(LoginItem::entryPath(UserFolders::home()), installedAppExecutable())
                   ? LoginItemStatus::enabled
                   : LoginItemStatus::notRegistered;
    } catch (const std::exception&) {
        // A failed lookup becomes a status instead of an exception; registerItem and
        // unregisterItem let theirs reach the caller.
        return LoginItemStatus::notFound;
    }
}

void DesktopLoginItemService::registerItem() {
    LoginItem::registerItem(LoginItem::entryPath(UserFolders::home()), installedAppExecutable());
}

void DesktopLoginItemService::unregisterItem() { LoginItem::unregisterItem(LoginItem::entryPath(UserFolders::home())); }

}  // namespace vantle
