"use client";

import { ImportantNoticeBanner } from "./ImportantNoticeBanner";
import { LowCreditBanner } from "./LowCreditBanner";
import { UpdateBanner } from "./UpdateBanner";

/** The strips under the title bar, in this order. */
export function TopBanners() {
  return (
    <>
      <UpdateBanner />
      <ImportantNoticeBanner />
      <LowCreditBanner />
    </>
  );
}
