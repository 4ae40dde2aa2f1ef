#pragma once
// The referral panel.
namespace engine::scene {
class Object;
}

namespace kivo::meta {

struct ReferalInfoComponent {
    engine::scene::Object* RankDisplay = nullptr;          // text: the rank title
    engine::scene::Object* CounReferalsDisplay = nullptr;  // text: invited players
};

struct UpdateReferalInfoMarker {};  // on the ReferalInfoComponent entity

}  // namespace kivo::meta
