"use client";

import * as C from "@radix-ui/react-checkbox";
import { Check } from "lucide-react";
import { forwardRef, memo, type ComponentPropsWithoutRef, type ElementRef } from "react";
import { cn } from "./cn";

const BOX = cn(
  "peer h-4 w-4 shrink-0 rounded-sm border border-primary shadow focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-ring",
  "disabled:cursor-not-allowed disabled:opacity-50 data-[state=checked]:bg-primary data-[state=checked]:text-primary-foreground",
);

export const Checkbox = forwardRef<ElementRef<typeof C.Root>, ComponentPropsWithoutRef<typeof C.Root>>(function Checkbox({ className, ...props }, ref) {
  return (
    <C.Root
      ref={ref}
      className={cn(BOX, className)}
      {...props}
    >
      <C.Indicator className="flex items-center justify-center text-current">
        <Check className="h-3.5 w-3.5" />
      </C.Indicator>
    </C.Root>
  );
});

/**
 * The same checkbox, element for element, for places that mount many at once (the rows of a
 * long list): no form support and a single render per change, where the full one renders
 * twice on mount and adds and removes a hidden form input.
 */
export const LightCheckbox = memo(function LightCheckbox({ checked, onCheckedChange, ...props }: {
  checked: boolean;
  onCheckedChange(checked: boolean): void;
  "aria-label"?: string;
}) {
  return (
    <button
      type="button"
      role="checkbox"
      aria-checked={checked}
      data-state={checked ? "checked" : "unchecked"}
      value="on"
      className={BOX}
      onKeyDown={(e) => {
        // A checkbox answers Space only, as the full one does.
        if (e.key === "Enter") e.preventDefault();
      }}
      onClick={() => onCheckedChange(!checked)}
      {...props}
    >
      {checked && (
        <span data-state="checked" className="flex items-center justify-center text-current" style={{ pointerEvents: "none" }}>
          <Check className="h-3.5 w-3.5" />
        </span>
      )}
    </button>
  );
});
