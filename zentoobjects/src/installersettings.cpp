// The installer's two registry settings, built with the framework's static objects.
#include "registrysetting.h"
#include "staticorder.h"

CCachedRegistryBoolSetting EnableMsiLog ZO_STATIC_ORDER(ZO_ORDER_FRAMEWORK)(
    L"Software\\Velmora\\Debug", L"EnableMsiLog", true, SETTING_ROOT_CURRENT_USER, REGISTRY_VIEW_DEFAULT);
CRegistryIntSetting InterfaceLanguage ZO_STATIC_ORDER(ZO_ORDER_FRAMEWORK)(
    L"Options", L"InterfaceLanguage", 0, SETTING_ROOT_USER_PATH_1, REGISTRY_VIEW_DEFAULT);
