// What a failed account read tells the user: whether the service was reached and answered an
// error, was not reached at all, or the request failed before it was sent; and the cause, in
// the interface language.
import { errorText, rawErrorText } from "@/lib/frame/subscriptions";

export type AccountReadFailure = "answered" | "unreachable" | "failed";

export interface AccountReadError {
  failure: AccountReadFailure;
  /** The native error in the interface language. */
  text: string;
}

// The native side's fixed beginnings: a request that got no answer, and a service's error status.
const REQUEST_FAILED_PREFIX = "请求失败";
const GATEWAY_ANSWERED_PREFIX = "网关返回";

export function accountReadError(error: unknown): AccountReadError {
  const raw = rawErrorText(error);
  const failure = raw.startsWith(GATEWAY_ANSWERED_PREFIX) ? "answered" : raw.startsWith(REQUEST_FAILED_PREFIX) ? "unreachable" : "failed";
  return { failure, text: errorText(error) };
}
