#pragma once
// The referral panel.
namespace kivo::scene {
class Object;
}

namespace kivo::meta {

struct ReferalInfoComponent {
    scene::Object* RankDisplay = nullptr;          // text: the rank title
    scene::Object* CounReferalsDisplay = nullptr;  // text: invited players
};

struct UpdateReferalInfoMarker {};  // on the ReferalInfoComponent entity

}  // namespace kivo::meta
